// The program's page as a user meets it: which view shows, signing in through the sign-in view,
// restarting the program for the same user, and screenshots for a look.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { env } from './env.js';
import { waitForPage } from './bridge.js';
import { captureWindow } from './capture.js';
import { until } from './wait.js';
import { watcher } from './watcher.js';
import { waitForWindow } from './x11.js';

// "starting" (the spinner), "sign-in", "frame" or null, read from what the page shows. Runs in
// the page, so it is handed over as its source.
function readView() {
  if (document.querySelector('#app > [role="status"]')) return 'starting';
  if (document.querySelector('#app form #email')) return 'sign-in';
  if (document.querySelector('#app > div > header') && document.querySelector('#app > div > nav')) return 'frame';
  return null;
}

export async function currentView() {
  return browser.execute(`return (${readView})()`);
}

export async function waitForView(view, { timeout = 15000 } = {}) {
  let seen = null;
  await browser.waitUntil(async () => (seen = await currentView()) === view, {
    timeout,
    timeoutMsg: `expected the ${view} view within ${timeout} ms, the page shows ${seen}`,
  });
}

// From now on the page records every view it shows, in order; read them with `viewsSeen`.
export async function recordViews() {
  await browser.execute(`
    const read = ${readView};
    const seen = (window.__e2eViews = [read()]);
    new MutationObserver(() => {
      const view = read();
      if (view !== seen.at(-1)) seen.push(view);
    }).observe(document.getElementById('app'), { childList: true, subtree: true });
  `);
}

export async function viewsSeen() {
  return browser.execute(() => window.__e2eViews ?? []);
}

// Types the credentials into the sign-in view and submits them as a user would.
export async function fillSignIn({ email, password }) {
  await $('#email').setValue(email);
  await $('#password').setValue(password);
  await $('form button[type="submit"]').click();
}

export async function signInThroughPage(credentials = env.demo) {
  await waitForView('sign-in');
  await fillSignIn(credentials);
  await waitForView('frame');
}

// Quits through the tray's "Avsluta", as a user would, so the web view writes its storage out;
// then starts the program again for the same user and waits for its page.
export async function restartProgram() {
  const item = await watcher().waitForItem();
  const pid = item.pid;
  await item.clickMenuItem('Avsluta');
  await until(() => !watcher().findItem({ pid }), { message: 'the program to quit' });
  await browser.reloadSession();
  await waitForPage();
}

// The page's local storage as {key: value}.
export async function localStorageItems() {
  return browser.execute(() => Object.fromEntries(Object.entries(localStorage)));
}

// The labels of the tab bar, in order.
export async function tabLabels() {
  return browser.execute(() => [...document.querySelectorAll('#app > div > nav > button')].map((b) => b.textContent.trim()));
}

// Saves a screenshot of the main window, as the X server shows it, when TIDVARA_E2E_SCREENSHOTS
// names a directory.
export async function screenshot(name) {
  const dir = process.env.TIDVARA_E2E_SCREENSHOTS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  // Two frames later the last change is painted, not only laid out.
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  await captureWindow(await waitForWindow({ name: '^Tidvara$' }), file);
  return file;
}
