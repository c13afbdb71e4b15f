// The window's menu bar, used from the keyboard as a user would (F10, arrows, Return): its own
// items reach the page as events, its Help links start the URL opener.
import { expect } from '@wdio/globals';
import { clearEvents, listen, waitForEvents, waitForPage } from '../support/bridge.js';
import { chooseMenuItem } from '../support/menubar.js';
import { newOpenerCalls, openerCalls } from '../support/opener.js';
import { watcher } from '../support/watcher.js';
import { waitForWindow } from '../support/x11.js';

describe('menu bar', () => {
  let window;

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
      await chooseMenuItem(window, menu, position);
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
      await chooseMenuItem(window, 'Hjälp', position);
      expect(await newOpenerCalls(before)).toEqual([url]);
    });
  }
});
