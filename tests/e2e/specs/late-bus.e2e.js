// A session bus that answers only after the program has started: its daemon stopped for the first
// 6 s of a start (everything on it, the keyring and the test watcher among them, waits with it),
// then continued. The program starts without it and goes onto it once it answers. Then a restart
// of the bus, which the program tells in one line.
import { expect } from '@wdio/globals';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { invoke, waitForPage } from '../support/bridge.js';
import { connect, nameOwnerPid } from '../support/dbus.js';
import { BUNDLE_ID, env } from '../support/env.js';
import { deleteKeyringEntries, keyringEntries } from '../support/keyring.js';
import { signInThroughPage, waitForView } from '../support/page.js';
import { api } from '../support/service.js';
import { portal, startPortal, stopPortal } from '../support/portal.js';
import { startedPrograms, waitForExit } from '../support/process.js';
import { restartBus } from '../support/session-bus.js';
import { until } from '../support/wait.js';
import { watcher } from '../support/watcher.js';
import { focusedWindow, isWithin, startXHelper, startXvfb, waitForWindow, xdotool } from '../support/x11.js';

const run = promisify(execFile);
const ENTRY = { service: BUNDLE_ID, account: 'session' };
const STOPPED_MS = 6000;
// From the bus's continuing to the program being on it.
const UP_WITHIN_MS = 10000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs `start` with the session bus's daemon stopped, and continues it STOPPED_MS later whether
// `start` has finished or not. Answers what `start` answered and when the bus went on.
async function withLateBus(start) {
  const bus = Number(readFileSync(path.join(env.tmp, 'bus.pid'), 'utf8'));
  process.kill(bus, 'SIGSTOP');
  let continued;
  const going = new Promise((resolve) =>
    setTimeout(() => {
      process.kill(bus, 'SIGCONT');
      continued = Date.now();
      resolve();
    }, STOPPED_MS),
  );
  try {
    const started = await start();
    await going;
    return { started, continued };
  } catch (error) {
    await going;
    throw error;
  }
}

async function ownerPid(name) {
  const bus = await connect();
  try {
    return await nameOwnerPid(bus, name).catch(() => null);
  } finally {
    bus.disconnect();
  }
}

// Signs in at the program's sign-in view as a user at its window would (no driver reaches this
// program), until the token is in the keyring: the view shows only once the page is done asking
// the store for a session, which it asks as the bus comes back.
async function signInWithKeyboard(window, { display }) {
  // The fields' places in the window, its menu bar included.
  const [email, password] = [[200, 252], [200, 334]];
  const fill = async ([x, y], text) => {
    await xdotool(['mousemove', '--window', String(window), String(x), String(y), 'click', '1'], { display });
    await xdotool(['key', 'ctrl+a'], { display });
    await xdotool(['type', '--delay', '20', text], { display });
  };
  await until(
    async () => {
      await xdotool(['windowfocus', '--sync', String(window)], { display });
      await fill(email, env.demo.email);
      await fill(password, env.demo.password);
      await xdotool(['key', 'Return'], { display });
      return until(async () => (await keyringEntries(ENTRY)).length === 1, { timeout: 3000 }).catch(() => false);
    },
    { timeout: 20000, message: 'the session token in the keyring after a sign-in at the window' },
  );
}

const left = (since) => Math.max(1, UP_WITHIN_MS - (Date.now() - since));

describe('a session bus that answers only after the start', () => {
  const { start, stopAll } = startedPrograms();

  afterEach(async () => {
    await stopAll();
  });

  // The driven program, started anew with the bus stopped.
  it('is taken up by the tray and the keyring once it answers: the tray item comes, a sign-in is stored and read at the next start', async () => {
    await waitForPage();
    const before = await watcher().waitForItem();
    await before.clickMenuItem('Avsluta');
    await until(() => !watcher().findItem({ pid: before.pid }), { message: 'the driven program to quit' });
    const logged = readFileSync(env.driverLog, 'utf8').length;
    const { continued } = await withLateBus(() => browser.reloadSession());
    await watcher().waitForItem({ timeout: left(continued) });
    expect(Date.now() - continued).toBeLessThan(UP_WITHIN_MS);
    await waitForPage();
    await signInThroughPage();
    await until(async () => (await keyringEntries(ENTRY)).length === 1, { message: 'the session token in the keyring' });
    const [entry] = await keyringEntries(ENTRY);
    expect(await invoke('get_session_token')).toEqual({ ok: entry.secret });
    const output = readFileSync(env.driverLog, 'utf8').slice(logged);
    expect(output).toContain('the session bus does not answer within 2 s');
    expect(output).not.toContain('Unknown or unsupported transport');
    // Started again on a late bus, the stored session is read once the bus answers: the frame
    // shows without a second sign-in.
    const signedIn = await watcher().waitForItem();
    await signedIn.clickMenuItem('Avsluta');
    await until(() => !watcher().findItem({ pid: signedIn.pid }), { message: 'the signed-in program to quit' });
    const { continued: again } = await withLateBus(() => browser.reloadSession());
    await waitForPage();
    await waitForView('frame', { timeout: left(again) });
    expect(await invoke('delete_session_token')).toEqual({ ok: null });
  });

  // As on a Wayland session, with the test portal on the bus: the portal is asked once it answers.
  it('claims the name once it answers: the tray item, the name and the portal within 10 s, a sign-in kept in the keyring, and a later start hands over', async () => {
    const xvfb = await startXvfb();
    await startPortal();
    try {
      const { display } = xvfb;
      const { started: first, continued } = await withLateBus(async () => {
        const program = await start({ display, env: { XDG_SESSION_TYPE: 'wayland' } });
        portal().configure({}, { pid: program.pid });
        return program;
      });
      await watcher().waitForItem({ pid: first.pid, timeout: left(continued) });
      await until(async () => (await ownerPid(BUNDLE_ID)) === first.pid, {
        timeout: left(continued),
        message: `${BUNDLE_ID} owned by the program`,
      });
      await portal().waitForBind({ pid: first.pid, timeout: left(continued) });
      expect(Date.now() - continued).toBeLessThan(UP_WITHIN_MS);

      const window = await waitForWindow({ name: '^Tidvara$', display });
      await signInWithKeyboard(window, { display });
      const [entry] = await keyringEntries(ENTRY);
      expect((await api('/user', { token: entry.secret })).status).toBe(200);

      const other = await startXHelper(['window'], { display });
      try {
        await until(async () => (await focusedWindow({ display })) === other.window, {
          message: 'the helper window to take the focus',
        });
        const second = await start({ display });
        const { code, signal } = await waitForExit(second, 5000);
        expect({ code, signal }).toEqual({ code: 0, signal: null });
        await until(async () => isWithin(await focusedWindow({ display }), window, { display }), {
          message: "the first program's window to take the focus",
        });
        const { stdout } = await run('xwininfo', ['-id', String(window)], { env: { ...process.env, DISPLAY: display } });
        expect(stdout).toContain('Map State: IsViewable');
        expect(watcher().registrations.filter((entry) => entry.pid === second.pid)).toEqual([]);
      } finally {
        await other.stop();
      }
      const { stderr } = first.output();
      expect(stderr.split('\n').filter((line) => line.includes('does not answer within 2 s'))).toHaveLength(1);
      expect(stderr).not.toContain('Unknown or unsupported transport');
    } finally {
      await stopAll();
      await deleteKeyringEntries(ENTRY);
      await stopPortal();
      await xvfb.stop();
    }
  });

  // (The bus restarts under the driven program too; no test after this one uses it.)
  it('writes one line when the bus restarts under the tray, the name and the portal', async () => {
    await startPortal();
    try {
      const program = await start({ env: { XDG_SESSION_TYPE: 'wayland' } });
      portal().configure({}, { pid: program.pid });
      await watcher().waitForItem({ pid: program.pid });
      await portal().waitForBind({ pid: program.pid });
      await until(async () => (await ownerPid(BUNDLE_ID)) === program.pid, { message: `${BUNDLE_ID} owned by the program` });
      const written = program.output().stderr.length;
      await restartBus();
      await stopPortal({ busGone: true });
      await watcher().waitForItem({ pid: program.pid, timeout: 10000 });
      await until(async () => (await ownerPid(BUNDLE_ID)) === program.pid, {
        message: `${BUNDLE_ID} owned by the program on the new bus`,
      });
      // What the three would each have said comes within their retry; nothing more may come.
      await sleep(1500);
      const lines = program.output().stderr.slice(written).split('\n').filter(Boolean);
      expect(lines).toEqual([
        expect.stringMatching(/^the session bus closed the connection \(.+\); .*tray icon.* come back on a new one$/),
      ]);
      expect(lines[0]).toContain('single instance');
      expect(lines[0]).toContain('global shortcuts');
    } finally {
      await stopPortal({ busGone: true });
    }
  });
});
