// The window's menu bar, used from the keyboard as a user would (F10, arrows, Return): its own
// items reach the page as events, its Help links start the URL opener.
import { expect } from '@wdio/globals';
import { existsSync, readFileSync } from 'node:fs';
import { env } from '../support/env.js';
import { clearEvents, listen, waitForEvents, waitForPage } from '../support/bridge.js';
import { until } from '../support/wait.js';
import { watcher } from '../support/watcher.js';
import { waitForWindow, xdotool } from '../support/x11.js';

const MENUS = ['Tidvara', 'Redigera', 'Hjälp'];

const openerCalls = () =>
  existsSync(env.openerLog) ? readFileSync(env.openerLog, 'utf8').split('\n').filter(Boolean) : [];

describe('menu bar', () => {
  let window;

  // Opens submenu `menu` and picks its `position`-th item (separators are skipped by the keys).
  async function choose(menu, position) {
    await xdotool(['windowfocus', '--sync', String(window)]);
    const keys = ['F10', ...Array(MENUS.indexOf(menu)).fill('Right'), ...Array(position).fill('Down'), 'Return'];
    await xdotool(['key', '--delay', '40', ...keys]);
  }

  before(async () => {
    await waitForPage();
    await watcher().waitForItem(); // the menu bar is set up before the tray
    window = await waitForWindow({ name: '^Tidvara$' });
    for (const event of ['show-about', 'show-help']) expect(await listen(event)).toEqual({ ok: expect.any(Number) });
  });

  beforeEach(async () => {
    await clearEvents();
  });

  for (const [menu, position, label, event, payload] of [
    ['Tidvara', 1, 'Om Tidvara v0.1.0', 'show-about', null],
    ['Hjälp', 1, 'Kom igång', 'show-help', 'getting-started'],
    ['Hjälp', 2, 'Kortkommandon', 'show-help', 'shortcuts'],
  ]) {
    it(`"${label}" emits ${event} with ${JSON.stringify(payload)}`, async () => {
      await choose(menu, position);
      const [received] = await waitForEvents(event);
      expect(received.payload).toEqual(payload);
    });
  }

  for (const [position, label, url] of [
    [3, 'Fler funktioner på webben', 'https://tidvara.se'],
    [4, 'Kontakta support', 'https://tidvara.se/kontakt'],
    [5, 'Besök tidvara.se', 'https://tidvara.se'],
  ]) {
    it(`"${label}" opens ${url}`, async () => {
      const before = openerCalls().length;
      await choose('Hjälp', position);
      const calls = await until(() => openerCalls().length > before && openerCalls(), {
        message: `the URL opener to be started for "${label}"`,
      });
      expect(calls.slice(before)).toEqual([url]);
    });
  }
});
