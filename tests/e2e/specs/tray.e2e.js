// The tray icon as a StatusNotifierItem host sees it: registration, tooltip, title, icon and
// menu; the menu's items, the icon's clicks and the three tray commands of the page.
import { expect } from '@wdio/globals';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { clearEvents, events, invoke, listen, waitForEvents, waitForPage } from '../support/bridge.js';
import { readRgbaPng, toArgb } from '../support/png.js';
import { until } from '../support/wait.js';
import { startWatcher, stopWatcher, watcher } from '../support/watcher.js';
import { focusedWindow, isWithin, startXHelper, waitForWindow } from '../support/x11.js';

const ICON = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../icons/32x32.png');
const SEPARATOR = { type: 'separator' };
const FIRST_MENU = [
  { label: '▶ Starta timer', enabled: true },
  { label: '⏸ Pausa timer', enabled: true },
  { label: '⏹ Stoppa timer', enabled: true },
  SEPARATOR,
  { label: 'Visa Tidvara', enabled: true },
  { label: 'Avsluta', enabled: true },
];
const TRAY_EVENTS = ['tray-timer-start', 'tray-timer-pause', 'tray-timer-stop', 'tray-timer-toggle', 'tray-project-select'];

const spaces = (n) => ' '.repeat(n);
const START = `▶ Starta timer${spaces(14)}⌘⌥S`;
const RESUME = `▶ Fortsätt timer${spaces(10)}⌘⌥S`;
const PAUSE = `⏸ Pausa timer${spaces(14)}⌘⌥P`;
const STOP = `⏹ Stoppa timer${spaces(12)}⌘⌥X`;
const tail = [SEPARATOR, { label: 'Visa Tidvara', enabled: true }, { label: 'Avsluta', enabled: true }];

// Focus goes to another client's window, so that "forward" can be seen to happen.
async function focusElsewhere() {
  const other = await startXHelper(['window']);
  await until(async () => (await focusedWindow()) === other.window, { message: 'the helper window to take the focus' });
  return other;
}

async function waitForFocus(window) {
  await until(async () => isWithin(await focusedWindow(), window), {
    message: 'window "Tidvara" to take the focus',
  });
}

describe('tray icon', () => {
  let item;
  let window;

  before(async () => {
    await waitForPage();
    item = await watcher().waitForItem();
    window = await waitForWindow({ name: '^Tidvara$' });
    for (const event of TRAY_EVENTS) expect(await listen(event)).toEqual({ ok: expect.any(Number) });
  });

  beforeEach(async () => {
    await clearEvents();
  });

  it('registers with the watcher under its own bus name', async () => {
    expect(item.busName).toMatch(/^org\.kde\.StatusNotifierItem-\d+-\d+$/);
    expect(item.path).toBe('/StatusNotifierItem');
    expect([...watcher().items.keys()]).toContain(`${item.busName}${item.path}`);
  });

  it('shows the tooltip "Tidvara", no title and the window icon', async () => {
    const properties = await item.properties();
    expect(properties.tooltip.title).toBe('Tidvara');
    expect(properties.label).toBe('');
    expect(properties.Title).toBe('');
    const icon = readRgbaPng(ICON);
    expect(properties.pixmaps).toHaveLength(1);
    const [pixmap] = properties.pixmaps;
    expect([pixmap.width, pixmap.height]).toEqual([icon.width, icon.height]);
    expect(Buffer.from(pixmap.bytes).equals(toArgb(icon))).toBe(true);
  });

  it('starts with the six-entry first menu', async () => {
    expect(await item.menu()).toEqual(FIRST_MENU);
  });


  for (const [label, event] of [
    ['▶ Starta timer', 'tray-timer-start'],
    ['⏸ Pausa timer', 'tray-timer-pause'],
    ['⏹ Stoppa timer', 'tray-timer-stop'],
  ]) {
    it(`emits ${event} for its item "${label}"`, async () => {
      await item.clickMenuItem(label);
      const [received] = await waitForEvents(event);
      expect(received.payload).toBeNull();
    });
  }

  it('brings the window forward with "Visa Tidvara", emitting nothing', async () => {
    const other = await focusElsewhere();
    try {
      await item.clickMenuItem('Visa Tidvara');
      await waitForFocus(window);
      // Events arrive in order: the next one proves that none came before it.
      await item.clickMenuItem('▶ Starta timer');
      await waitForEvents('tray-timer-start');
      expect(await events('tray-timer-toggle')).toEqual([]);
    } finally {
      await other.stop();
    }
  });

  it('toggles the timer and brings the window forward on a left click', async () => {
    const other = await focusElsewhere();
    try {
      await item.activate(10, 10);
      const [received] = await waitForEvents('tray-timer-toggle');
      expect(received.payload).toBeNull();
      await waitForFocus(window);
    } finally {
      await other.stop();
    }
  });

  it('does nothing on a middle or a right click', async () => {
    await item.secondaryActivate(10, 10);
    await item.contextMenu(10, 10).catch(() => {}); // a host may show the menu itself instead
    await item.clickMenuItem('⏹ Stoppa timer');
    await waitForEvents('tray-timer-stop');
    expect(await events('tray-timer-toggle')).toEqual([]);
  });

  describe('commands of the page', () => {
    for (const title of ['00:12:34', 'Kund AB – 1:05', '']) {
      it(`update_tray_title ${JSON.stringify(title)} sets the text beside the icon`, async () => {
        expect(await invoke('update_tray_title', { title })).toEqual({ ok: null });
        await until(async () => (await item.get('XAyatanaLabel')) === title, { message: `title ${JSON.stringify(title)}` });
      });
    }

    for (const tooltip of ['Tidvara – Alfa 00:05', 'Tidvara']) {
      it(`update_tray_tooltip ${JSON.stringify(tooltip)} sets the tooltip`, async () => {
        expect(await invoke('update_tray_tooltip', { tooltip })).toEqual({ ok: null });
        await until(async () => (await item.tooltip()) === tooltip, { message: `tooltip ${JSON.stringify(tooltip)}` });
      });
    }

    const projects = [{ id: 7, name: 'Alfa', customer: { id: 1, name: 'Kund AB' } }, [-3, 'Beta']];
    const menuCases = [
      {
        name: 'idle with a chosen project',
        args: { projects, selectedProjectId: 7, timerRunning: false, timerPaused: false },
        menu: [
          { label: 'Välj projekt', enabled: true, children: [{ label: '✓ Alfa', enabled: true }, { label: '   Beta', enabled: true }] },
          SEPARATOR,
          { label: START, enabled: true },
          { label: PAUSE, enabled: false },
          { label: STOP, enabled: false },
          ...tail,
        ],
      },
      {
        name: 'running and paused both true',
        args: { projects, selectedProjectId: -3, timerRunning: true, timerPaused: true },
        menu: [
          { label: 'Välj projekt', enabled: true, children: [{ label: '   Alfa', enabled: true }, { label: '✓ Beta', enabled: true }] },
          SEPARATOR,
          { label: '▶ Timer körs...', enabled: false },
          { label: PAUSE, enabled: true },
          { label: STOP, enabled: true },
          ...tail,
        ],
      },
      {
        name: 'paused without a project',
        args: { projects: [], timerRunning: false, timerPaused: true },
        menu: [
          { label: 'Välj projekt', enabled: true, children: [] },
          SEPARATOR,
          { label: RESUME, enabled: true },
          { label: PAUSE, enabled: false },
          { label: STOP, enabled: true },
          ...tail,
        ],
      },
      {
        name: 'idle, nothing chosen',
        args: { projects: [[1, 'Alfa']], selectedProjectId: null, timerRunning: false, timerPaused: false },
        menu: [
          { label: 'Välj projekt', enabled: true, children: [{ label: '   Alfa', enabled: true }] },
          SEPARATOR,
          { label: '▶ Välj projekt först', enabled: false },
          { label: PAUSE, enabled: false },
          { label: STOP, enabled: false },
          ...tail,
        ],
      },
    ];
    for (const { name, args, menu } of menuCases) {
      it(`update_tray_menu replaces the menu: ${name}`, async () => {
        expect(await invoke('update_tray_menu', args)).toEqual({ ok: null });
        await until(async () => JSON.stringify(await item.menu()) === JSON.stringify(menu), {
          message: `the menu for "${name}"`,
        }).catch(async (err) => {
          expect(await item.menu()).toEqual(menu); // shows the difference
          throw err;
        });
      });
    }

    it('emits tray-project-select with the id of a project item', async () => {
      await invoke('update_tray_menu', { projects, selectedProjectId: 7, timerRunning: false, timerPaused: false });
      await until(async () => (await item.menu())[0].children?.length === 2, { message: 'the project items' });
      await item.clickMenuItem('   Beta');
      const [received] = await waitForEvents('tray-project-select');
      expect(received.payload).toBe(-3);
    });

    it('ignores a click on a disabled item', async () => {
      await invoke('update_tray_menu', { projects, selectedProjectId: 7, timerRunning: false, timerPaused: false });
      await until(async () => (await item.menu())[3]?.label === PAUSE, { message: 'the idle menu' });
      await item.clickMenuItem(PAUSE);
      await item.clickMenuItem(START);
      await waitForEvents('tray-timer-start');
      expect(await events('tray-timer-pause')).toEqual([]);
    });

    it('rejects unreadable arguments and keeps the menu', async () => {
      const before = await item.menu();
      const result = await invoke('update_tray_menu', { projects: [], timerRunning: 'yes', timerPaused: false });
      expect(result.err).toEqual(
        expect.stringMatching(/^invalid args `timerRunning` for command `update_tray_menu`: invalid type: .*, expected a boolean$/),
      );
      const short = await invoke('update_tray_menu', { projects: [[1]], timerRunning: false, timerPaused: false });
      expect(short.err).toBe(
        'invalid args `projects` for command `update_tray_menu`: invalid length 1, expected struct ProjectInfo with 2 elements',
      );
      expect(await item.menu()).toEqual(before);
    });
  });

  describe('texts the bus carries', () => {
    // A fresh page with no timer running, whose tray bridge then sends no title of its own.
    before(async () => {
      await browser.refresh();
      await waitForPage();
      await until(async () => (await item.get('XAyatanaLabel')) === '', { message: 'the idle page\'s empty title' });
    });

    // Made in the page: a text this large would take long through the driver.
    const invokeWithLarge = (cmd, key, bytes) =>
      browser.executeAsync(
        (cmd, key, bytes, done) => {
          window.__TIDVARA_BRIDGE__
            .invoke(cmd, { [key]: 'x'.repeat(bytes) })
            .then((value) => done({ ok: value ?? null }), (error) => done({ err: error ?? null }));
        },
        cmd,
        key,
        bytes,
      );

    it('shows a title, a tooltip and a project name with their NULs left out', async () => {
      expect(await invoke('update_tray_title', { title: 'Kund\u0000AB' })).toEqual({ ok: null });
      await until(async () => (await item.get('XAyatanaLabel')) === 'KundAB', { message: 'the title without its NUL' });
      expect(await invoke('update_tray_tooltip', { tooltip: '\u0000Tidvara' })).toEqual({ ok: null });
      await until(async () => (await item.tooltip()) === 'Tidvara', { message: 'the tooltip without its NUL' });
      const args = { projects: [[1, 'Kund\u0000AB'], [2, 'Efter']], timerRunning: false, timerPaused: false };
      expect(await invoke('update_tray_menu', args)).toEqual({ ok: null });
      await until(async () => (await item.menu())[0].children?.map((child) => child.label).join('|') === '   KundAB|   Efter', {
        message: 'both project items',
      });
    });

    it('cuts a 48 MiB title to what a tray shows, and goes on answering', async () => {
      expect(await invokeWithLarge('update_tray_title', 'title', 48 * 1024 * 1024)).toEqual({ ok: null });
      await until(async () => (await item.get('XAyatanaLabel')) === 'x'.repeat(4096), { message: 'the cut title' });
      expect(await invoke('update_tray_title', { title: '' })).toEqual({ ok: null });
      await until(async () => (await item.get('XAyatanaLabel')) === '', { message: 'the empty title' });
    });

    it('shows eighty projects of 1 MiB names cut, and goes on answering', async () => {
      const result = await browser.executeAsync((done) => {
        const projects = Array.from({ length: 80 }, (_, i) => [i, String.fromCharCode(97 + (i % 26)).repeat(1 << 20)]);
        window.__TIDVARA_BRIDGE__
          .invoke('update_tray_menu', { projects, timerRunning: false, timerPaused: false })
          .then((value) => done({ ok: value ?? null }), (error) => done({ err: error ?? null }));
      });
      expect(result).toEqual({ ok: null });
      await until(async () => (await item.menu())[0].children?.length === 80, { message: 'the eighty project items' });
      // "   " and the name, cut to 4 KiB.
      expect((await item.menu())[0].children[0].label).toBe(`   ${'a'.repeat(4093)}`);
      expect(await invoke('get_app_version')).toEqual({ ok: '0.1.0' });
    });

    it('reads the own commands\' arguments as sent, the facilities\' as an object', async () => {
      for (const args of [null, [1, 2], 5]) expect(await invoke('get_app_version', args)).toEqual({ ok: '0.1.0' });
      expect(await invoke('update_tray_title', [1])).toEqual({
        err: 'invalid args `title` for command `update_tray_title`: command update_tray_title missing required key title',
      });
      expect(await invoke('plugin:window|show', null)).toEqual({ err: 'invalid args: expected an object' });
    });
  });

  describe('a watcher that appears later', () => {
    it('gets the icon registered again, with its state', async () => {
      await invoke('update_tray_title', { title: 'after restart' });
      await stopWatcher();
      const fresh = await startWatcher();
      const again = await fresh.waitForItem();
      expect(again.busName).toBe(item.busName);
      expect(await again.get('XAyatanaLabel')).toBe('after restart');
    });
  });
});
