// Redirects through the real program: followed inside the allow-list, refused where it does not
// reach, and nothing of a refused host in the cookie file after quitting.
import { expect } from '@wdio/globals';
import { readFileSync } from 'node:fs';
import { ECHO_URL, env } from '../support/env.js';
import { shellFetch, waitForPage } from '../support/bridge.js';
import { until } from '../support/wait.js';
import { watcher } from '../support/watcher.js';

// Plain HTTP on an address the allow-list does not name; the echo there sets cookies too.
const OUTSIDE = 'http://127.0.0.2/set-cookie?name=outside&value=planted';
const redirect = (status, to) => `${ECHO_URL}/redirect?status=${status}&to=${encodeURIComponent(to)}`;

describe('redirects', () => {
  before(async () => {
    await waitForPage();
  });

  for (const [status, method, body] of [
    [302, 'GET', null],
    [307, 'POST', '{"secret":"page body"}'],
  ]) {
    it(`refuses a ${status} to an address outside the allow-list`, async () => {
      const sent = shellFetch(redirect(status, OUTSIDE), { method, headers: { 'X-Api-Key': 'k3y' }, body });
      await expect(sent).rejects.toThrow(`plugin:http|fetch_send: url not allowed on the configured scope: ${OUTSIDE}`);
    });
  }

  it('follows a redirect inside the allow-list and answers its last address', async () => {
    const target = `${ECHO_URL}/set-cookie?name=followed&value=inside`;
    const answer = await shellFetch(redirect(302, target));
    expect([answer.status, answer.url]).toEqual([200, target]);
    // The last hop's cookie goes to the store (the quit below finds it in the file), not to the page.
    expect(Object.keys(answer.headers)).not.toContain('set-cookie');
  });

  it('writes no cookie of the refused address into the cookie file at quit', async () => {
    const item = await watcher().waitForItem();
    const pid = item.pid;
    await item.clickMenuItem('Avsluta');
    await until(() => !watcher().findItem({ pid }), { message: 'the program to quit' });
    const file = env.cookieFile();
    await until(() => readFileSync(file, 'utf8').includes('followed'), { message: `the followed cookie in ${file}` });
    const text = readFileSync(file, 'utf8');
    expect(text).not.toContain('planted');
    expect(text).not.toContain('127.0.0.2');
  });
});
