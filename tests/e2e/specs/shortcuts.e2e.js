// The three global shortcuts, pressed on the X server as a user would, reach the page's listeners.
import { expect } from '@wdio/globals';
import { clearEvents, events, invoke, listen, waitForEvents, waitForPage } from '../support/bridge.js';
import { watcher } from '../support/watcher.js';
import { until } from '../support/wait.js';
import { focusedWindow, pressShortcut, startXHelper, xdotool } from '../support/x11.js';

const SHORTCUTS = [
  ['super+alt+s', 'tray-timer-start'],
  ['super+alt+p', 'tray-timer-pause'],
  ['super+alt+x', 'tray-timer-stop'],
];

describe('global shortcuts', () => {
  before(async () => {
    await waitForPage();
    // The tray comes last in the setup: once it is there, the shortcuts are registered.
    await watcher().waitForItem();
    for (const [, event] of SHORTCUTS) expect(await listen(event)).toEqual({ ok: expect.any(Number) });
  });

  beforeEach(async () => {
    await clearEvents();
  });

  for (const [keys, event] of SHORTCUTS) {
    it(`${keys} emits ${event} with null`, async () => {
      await pressShortcut(keys);
      const [received] = await waitForEvents(event);
      expect(received).toEqual({ event, id: expect.any(Number), payload: null });
    });
  }

  it('emits one event per press, none for the release or other keys', async () => {
    await pressShortcut('super+alt+s');
    await pressShortcut('super+alt+a');
    await pressShortcut('super+s');
    await pressShortcut('alt+s');
    // The shortcuts' events arrive in order: the stop proves the others were handled before it.
    await pressShortcut('super+alt+x');
    await waitForEvents('tray-timer-stop');
    expect(await events('tray-timer-start')).toHaveLength(1);
    expect(await events('tray-timer-pause')).toEqual([]);
  });

  it('works while another client has the focus', async () => {
    const other = await startXHelper(['window']);
    try {
      await until(async () => (await focusedWindow()) === other.window, { message: 'the helper window to take the focus' });
      await pressShortcut('super+alt+s');
      await waitForEvents('tray-timer-start');
    } finally {
      await other.stop();
    }
  });

  for (const lock of ['Caps_Lock', 'Num_Lock']) {
    it(`works with ${lock} on`, async () => {
      await xdotool(['key', lock]);
      try {
        await pressShortcut('super+alt+p');
        await waitForEvents('tray-timer-pause');
      } finally {
        await xdotool(['key', lock]);
      }
    });
  }

  // A page may register shortcuts, but none that would take plain letters from every other program.
  for (const shortcut of ['A', 'shift+KeyA']) {
    it(`refuses register(${JSON.stringify(shortcut)}) and leaves the key free for other programs`, async () => {
      const result = await invoke('plugin:global-shortcut|register', { shortcut });
      expect(result.err).toMatch(/^shortcut (shift\+)?KeyA has no modifier other than Shift: /);
      expect(await invoke('plugin:global-shortcut|is_registered', { shortcut })).toEqual({ ok: false });
      // The key is free: another client may still take it, which a grab of ours would forbid.
      const other = await startXHelper(['grab', shortcut.startsWith('shift') ? 'shift' : 'none', 'a']);
      await other.stop();
    });
  }

  it('keeps its own three after the refusal', async () => {
    await pressShortcut('super+alt+x');
    await waitForEvents('tray-timer-stop');
  });
});
