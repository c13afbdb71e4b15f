// Signing in and staying signed in, in the real program against the local service: the sign-in
// view, the token kept only in the keyring, restarts with a good and a revoked token, a token
// moved out of local storage, the web view's own transport to the development host, and a
// sign-out that the service never hears.
import { expect } from '@wdio/globals';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { API_URL, BUNDLE_ID, env } from '../support/env.js';
import { invoke, waitForPage } from '../support/bridge.js';
import { keyringEntries } from '../support/keyring.js';
import {
  currentView,
  fillSignIn,
  localStorageItems,
  recordViews,
  restartProgram,
  screenshot,
  signInThroughPage,
  tabLabels,
  viewsSeen,
  waitForView,
} from '../support/page.js';
import {
  api,
  bringServiceUp,
  delayService,
  login,
  serviceRequests,
  takeServiceDown,
} from '../support/service.js';
import { until } from '../support/wait.js';

const ENTRY = { service: BUNDLE_ID, account: 'session' };
const SWEDISH_TABS = ['Timer', 'Tid', 'Uppgifter', 'Utlägg', 'Körjournal'];
// Long enough for the test to see the spinner while the program waits for "/user".
const SLOW_SERVICE_MS = 1500;

const keyringTokens = async () => (await keyringEntries(ENTRY)).map((entry) => entry.secret);

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

// The files under the program's data and cache directories that hold `secret`, as UTF-8 or UTF-16.
function filesHolding(secret) {
  const dirs = [env.dataDir(), env.cacheDir()];
  const needles = [Buffer.from(secret, 'utf8'), Buffer.from(secret, 'utf16le')];
  return dirs.flatMap(filesUnder).filter((file) => {
    const bytes = readFileSync(file);
    return needles.some((needle) => bytes.includes(needle));
  });
}

// Restarts with the service answering slowly; answers the views the page showed, in order.
async function restartSlowly() {
  await delayService(SLOW_SERVICE_MS);
  try {
    await restartProgram();
    await recordViews();
    await screenshot('starting');
    await browser.waitUntil(async () => (await currentView()) !== 'starting', { timeout: 15000 });
    return (await viewsSeen()).filter(Boolean);
  } finally {
    await delayService(0);
  }
}

const errorBox = () => $('#app form [role="alert"]');

describe('session', () => {
  before(async () => {
    await waitForPage();
  });

  after(async () => {
    await bringServiceUp();
    await delayService(0);
  });

  describe('signed out', () => {
    it('starts on the sign-in view in Swedish', async () => {
      await waitForView('sign-in');
      const text = await $('#app').getText();
      expect(text).toContain('Desktop Timer');
      expect(await $('form button[type="submit"]').getText()).toBe('Logga in');
      expect(await $('label[for="email"]').getText()).toBe('E-post');
      expect(await $('label[for="password"]').getText()).toBe('Lösenord');
      expect(await keyringTokens()).toEqual([]);
      await screenshot('sign-in');
    });

    it("shows the service's own message for a wrong password and keeps the fields", async () => {
      const refused = await api('/login', {
        method: 'POST',
        body: { email: env.demo.email, password: 'not-the-password', device_name: 'tidvara-e2e' },
      });
      expect(refused.status).toBe(422);

      await fillSignIn({ email: env.demo.email, password: 'not-the-password' });
      await errorBox().waitForDisplayed();
      expect(await errorBox().getText()).toBe(refused.body.message);
      expect(await $('#email').getValue()).toBe(env.demo.email);
      expect(await $('#password').getValue()).toBe('not-the-password');
      expect(await currentView()).toBe('sign-in');
      await screenshot('sign-in-refused');
    });
  });

  describe('signed in', () => {
    it('shows the frame on the timer tab, the token only in the keyring', async () => {
      await $('#password').setValue(env.demo.password);
      await $('form button[type="submit"]').click();
      await waitForView('frame');
      expect(await tabLabels()).toEqual(SWEDISH_TABS);
      expect(await $('#app > div > nav > button[aria-current="page"]').getText()).toBe('Timer');
      expect((await localStorageItems()).api_url).toBe(API_URL);

      const [token] = await until(keyringTokens, { message: 'the token in the keyring' });
      expect((await api('/user', { token })).status).toBe(200);
      expect(filesHolding(token)).toEqual([]);
      expect(Object.values(await localStorageItems())).not.toContain(token);
      await screenshot('frame');
    });

    it('comes up signed in after a restart, without the sign-in view', async () => {
      expect(await restartSlowly()).toEqual(['starting', 'frame']);
      expect(await tabLabels()).toEqual(SWEDISH_TABS);
    });

    it('starts signed out, silently, when the service has revoked the token', async () => {
      const [token] = await keyringTokens();
      expect((await api('/logout', { method: 'POST', token })).status).toBe(204);

      expect(await restartSlowly()).toEqual(['starting', 'sign-in']);
      await until(async () => (await keyringTokens()).length === 0, { message: 'the keyring entry to go' });
      expect(await errorBox().isExisting()).toBe(false);
    });

    it('moves a token found under api_token in local storage into the keyring', async () => {
      const { token } = await login();
      await browser.execute((token) => localStorage.setItem('api_token', token), token);

      expect(await restartSlowly()).toEqual(['starting', 'frame']);
      expect(await keyringTokens()).toEqual([token]);
      expect(await localStorageItems()).not.toHaveProperty('api_token');
    });
  });

  describe('the web view transport', () => {
    it('restores the session from the development host through the web view, CORS and all', async () => {
      const { token } = await login();
      expect(await invoke('set_session_token', { token })).toEqual({ ok: null });
      await browser.execute(() => localStorage.setItem('api_url', 'https://tidvara.test/api'));
      const before = (await serviceRequests()).length;

      expect(await restartSlowly()).toEqual(['starting', 'frame']);
      const userRequests = (await serviceRequests())
        .slice(before)
        .filter((request) => request.path === '/api/user')
        .map(({ method, host, origin }) => ({ method, host, origin }));
      const fromPage = { host: 'tidvara.test', origin: 'tidvara://localhost' };
      expect(userRequests).toEqual([
        { method: 'OPTIONS', ...fromPage },
        { method: 'GET', ...fromPage },
      ]);
    });

    it('signs in against the built-in address again', async () => {
      await $('#app > div > header > button[title="Logga ut"]').click();
      await signInThroughPage();
      expect((await localStorageItems()).api_url).toBe(API_URL);
    });
  });

  describe('the service unreachable', () => {
    it('signs out all the same and leaves no token in the keyring', async () => {
      await until(async () => (await keyringTokens()).length === 1, { message: 'the token in the keyring' });
      await takeServiceDown();
      try {
        await $('#app > div > header > button[title="Logga ut"]').click();
        await waitForView('sign-in');
        await until(async () => (await keyringTokens()).length === 0, { message: 'the keyring entry to go' });
        expect(await errorBox().isExisting()).toBe(false);
      } finally {
        await bringServiceUp();
      }
    });
  });
});
