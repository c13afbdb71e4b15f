// The HTTP client's cookie store: a cookie the server sets goes with the next request, is
// written to the cookie file when the program quits, also while a request is still waiting for
// its answer, and is sent again after a restart.
import { expect } from '@wdio/globals';
import { readFileSync, statSync } from 'node:fs';
import { ECHO_URL, env } from '../support/env.js';
import { invoke, shellFetch, startInvoke, waitForPage } from '../support/bridge.js';
import { until } from '../support/wait.js';
import { screenshot } from '../support/page.js';
import { watcher } from '../support/watcher.js';

const sentCookies = async () => JSON.parse((await shellFetch(`${ECHO_URL}/echo`)).body).headers.cookie ?? '';

describe('cookies', () => {
  before(async () => {
    await waitForPage();
  });

  // As in a browser, the page never reads the cookie the server sets; the store takes it.
  it('sends a cookie the server set with the next request, without showing it to the page', async () => {
    const set = await shellFetch(`${ECHO_URL}/set-cookie?name=e2e_session&value=abc123`);
    expect(set.status).toBe(200);
    expect(Object.keys(set.headers)).not.toContain('set-cookie');
    expect(await sentCookies()).toContain('e2e_session=abc123');
  });

  it('keeps the cookie across a restart through the cookie file', async () => {
    const item = await watcher().waitForItem();
    const pid = item.pid;
    await item.clickMenuItem('Avsluta');
    await until(() => !watcher().findItem({ pid }), { message: 'the program to quit' });
    const file = env.cookieFile();
    await until(() => readFileSync(file, 'utf8').includes('abc123'), { message: `the cookie in ${file}` });
    expect(statSync(file).mode & 0o777).toBe(0o600);

    await browser.reloadSession();
    await waitForPage();
    expect((await watcher().waitForItem()).pid).not.toBe(pid);
    expect(await sentCookies()).toContain('e2e_session=abc123');
  });

  it('quits at once while a request waits for its answer, and writes the cookie file', async () => {
    await shellFetch(`${ECHO_URL}/set-cookie?name=e2e_late&value=kept`);
    const held = async () => JSON.parse((await shellFetch(`${ECHO_URL}/held`)).body).count;
    const before = await held();
    const rid = (await invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: `${ECHO_URL}/hold`, headers: [] } })).ok;
    await startInvoke('plugin:http|fetch_send', { rid });
    await until(async () => (await held()) > before, { message: 'the request at the server' });

    const item = await watcher().waitForItem();
    const pid = item.pid;
    await item.clickMenuItem('Avsluta');
    // Well before the half minute after which the low-speed abort would end the request.
    await until(() => !watcher().findItem({ pid }), { message: 'the program to quit' });
    expect(readFileSync(env.cookieFile(), 'utf8')).toContain('e2e_late\tkept');

    await browser.reloadSession();
    await waitForPage();
  });

  // An allowed server setting 50 cookies of 4 KB in every answer once filled the file past what
  // the next start would read; the jar now keeps the newest within a browser's limits.
  it('keeps a cookie flood within bounds, and the next start runs with the file it wrote', async () => {
    for (let answer = 0; answer < 45; answer += 1) {
      const flood = await shellFetch(`${ECHO_URL}/set-cookies?prefix=f${answer}&count=50&bytes=4000`);
      expect(flood.status).toBe(200);
    }
    const item = await watcher().waitForItem();
    const pid = item.pid;
    await item.clickMenuItem('Avsluta');
    await until(() => !watcher().findItem({ pid }), { message: 'the program to quit' });
    const file = readFileSync(env.cookieFile(), 'utf8');
    const flooded = file.split('\n').filter((line) => /\tf\d+-\d+\t/.test(line));
    expect(flooded.length).toBe(180);
    expect(file).toContain('\tf44-49\t');
    expect(file).not.toContain('\tf0-0\t');
    expect(file.length).toBeLessThan(1 << 20);

    await browser.reloadSession();
    await waitForPage();
    expect((await watcher().waitForItem()).pid).not.toBe(pid);
    expect(await invoke('get_app_version')).toEqual({ ok: '0.1.0' });
    // The host's oldest cookies, set before the flood, were the first to go.
    expect(await sentCookies()).not.toContain('e2e_session=abc123');
    await screenshot('after-cookie-flood');
  });
});
