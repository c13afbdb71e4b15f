// The global shortcuts on a Wayland session, through the test desktop portal: the driven program
// starts with XDG_SESSION_TYPE=wayland (wdio.conf) and the test portal on the bus; programs run
// directly beside it meet portals that answer otherwise. The display stays the test's X server.
import { expect } from '@wdio/globals';
import { readFileSync } from 'node:fs';
import { PORTAL_ACCOUNT } from '../support/accounts.js';
import { clearEvents, events, listen, waitForEvents, waitForPage } from '../support/bridge.js';
import { env } from '../support/env.js';
import { screenshot, signInThroughPage, waitForView } from '../support/page.js';
import { portal, portalRunning, startPortal, stopPortal } from '../support/portal.js';
import { startedPrograms } from '../support/process.js';
import { login, serviceRecords } from '../support/service.js';
import { restartBus } from '../support/session-bus.js';
import { until } from '../support/wait.js';
import { watcher } from '../support/watcher.js';
import { pressShortcut, startXHelper, waitForWindow } from '../support/x11.js';

const WAYLAND = { XDG_SESSION_TYPE: 'wayland' };
const SHORTCUTS = [
  ['timer-start', { description: 'Starta/fortsätt timer', preferred_trigger: 'LOGO+ALT+s' }],
  ['timer-pause', { description: 'Pausa timer', preferred_trigger: 'LOGO+ALT+p' }],
  ['timer-stop', { description: 'Stoppa timer', preferred_trigger: 'LOGO+ALT+x' }],
];
const TRIGGER_LINES = [
  'global shortcut Starta/fortsätt timer: Meta+Alt+S',
  'global shortcut Pausa timer: Meta+Alt+P',
  'global shortcut Stoppa timer: Meta+Alt+X',
];
const FOCUS = "; the keys act only while the program's window has the focus";
const today = () => new Date().toISOString().slice(0, 10);
// What a program wrote about its shortcuts, line by line.
const shortcutLines = (program) => program.output().stderr.split('\n').filter((text) => text.startsWith('global shortcut'));
// In characters, as a terminal shows them.
const longest = (text) => Math.max(...text.split('\n').map((line) => [...line].length));

let item;
let driven;

async function tooltip() {
  return (await item.properties()).tooltip.title;
}
const waitForTooltip = (check, message) => until(async () => check(await tooltip()), { message });
// Whether the driven program's window holds Super+Alt+P itself.
const grabbed = async () => {
  try {
    await (await startXHelper(['grab', 'super+alt', 'p'])).stop();
    return false;
  } catch {
    return true;
  }
};
const alertText = async () => ((await $('[role="alert"]').isExisting()) ? $('[role="alert"]').getText() : null);

describe('global shortcuts through the desktop portal', () => {
  const { start, stopAll } = startedPrograms((options) => ({ ...options, env: { ...WAYLAND, ...options?.env } }));

  before(async () => {
    await waitForPage();
    item = await watcher().waitForItem();
    driven = await portal().waitForBind();
  });

  afterEach(async () => {
    await stopAll();
    if (portalRunning()) portal().configure();
  });

  it('registers the application id, lists the new session\'s shortcuts, then binds the three in order with the preferred triggers', async () => {
    const window = await waitForWindow({ name: '^Tidvara$' });
    const calls = portal().callsFrom(driven.sender);
    expect(calls.map((call) => call.member)).toEqual(['Register', 'CreateSession', 'ListShortcuts', 'BindShortcuts']);
    expect(calls[2].session).toBe(driven.session);
    expect(calls[0].appId).toBe('com.tidvara.desktop');
    // Backends of the interface's earlier form take the shortcuts from CreateSession alone, and
    // some name the program's shortcuts by the session's token.
    expect(calls[1].options).toEqual(expect.objectContaining({ session_handle_token: 'com_tidvara_desktop', shortcuts: SHORTCUTS }));
    expect(driven.shortcuts).toEqual(SHORTCUTS);
    expect(driven.parentWindow).toBe(`x11:${window.toString(16)}`);
    // The keys are the desktop's: the program holds no X11 grab of its own.
    const grabber = await startXHelper(['grab', 'super+alt', 's']);
    await grabber.stop();
  });

  it('binds without registering when the portal has no host registry, and names the bound triggers on standard error', async () => {
    portal().configure({ registry: false, sessionHandleAs: 's' });
    const since = portal().calls.length;
    const program = await start();
    const bind = await portal().waitForBind({ since });
    expect(portal().callsFrom(bind.sender).map((call) => call.member)).toEqual(['CreateSession', 'ListShortcuts', 'BindShortcuts']);
    expect(bind.shortcuts).toEqual(SHORTCUTS);
    await until(() => TRIGGER_LINES.every((line) => program.output().stderr.includes(`${line}\n`)), {
      message: `the bound triggers on standard error (got ${JSON.stringify(program.output().stderr)})`,
    });
    await watcher().waitForItem({ pid: program.pid });
  });

  it('runs on through whatever the portal answers, with one line each: the keys then act in the window', async () => {
    const cases = [
      ['a refusal 10 s after the bind', { bindDelay: 10000, bindResponse: 1 }, {},
        [`global shortcuts: the desktop portal refused the shortcuts (response 1)${FOCUS}`]],
      ['an error reply', { create: 'error' }, {},
        [`global shortcuts: the desktop portal failed: GDBus.Error:org.freedesktop.portal.Error.Failed: the test portal fails CreateSession${FOCUS}`]],
      ['a malformed answer', { bind: 'malformed' }, {},
        [`global shortcuts: the desktop portal's answer is malformed: a Response of type (s)${FOCUS}`]],
      ['no answer', { bind: 'silent' }, { SHELL_TEST_PORTAL_TIMEOUT_MS: '4000' },
        [`global shortcuts: the desktop portal did not answer the bind within 4 s${FOCUS}`]],
      ['a shortcut left without keys', { unbound: ['timer-pause'] }, {}, [
        'global shortcut Starta/fortsätt timer: Meta+Alt+S',
        "global shortcut Pausa timer: no keys yet; the desktop's shortcut settings can give it some",
        'global shortcut Stoppa timer: Meta+Alt+X',
      ]],
    ];
    // One after the other: a second start would hand over to the first and end.
    for (const [name, behaviour, extra, lines] of cases) {
      const program = await start({ env: extra });
      portal().configure(behaviour, { pid: program.pid });
      let ended = false;
      program.exited.then(() => (ended = true));
      await until(() => ended || shortcutLines(program).length >= lines.length, {
        timeout: 30000,
        message: `the lines for ${name} (got ${JSON.stringify(program.output().stderr)})`,
      });
      expect([name, ended && program.output().stderr]).toEqual([name, false]);
      expect([name, shortcutLines(program)]).toEqual([name, lines]);
      const tray = await watcher().waitForItem({ pid: program.pid });
      expect((await tray.properties()).tooltip.title).toBe('Tidvara');
      const grab = startXHelper(['grab', 'super+alt', 's'], { display: program.display });
      if (behaviour.unbound) {
        // Bound through the portal: the keys stay the desktop's. Its shortcut settings give the
        // key-less one keys later.
        await (await grab).stop();
        const { sender } = portal().calls.find((call) => call.pid === program.pid);
        portal().changeTriggers(sender, { 'timer-pause': 'Meta+Shift+P' });
        await until(() => shortcutLines(program).includes('global shortcut Pausa timer: Meta+Shift+P'), {
          message: `the changed trigger on standard error (got ${JSON.stringify(program.output().stderr)})`,
        });
      } else {
        await expect(grab).rejects.toThrow('refused');
      }
      expect([name, ended]).toEqual([name, false]);
      await program.stop();
    }
  }).timeout(150000);  // five starts, one with a refusal 10 s late

  it('asks the desktop to bind only when the session lacks a shortcut; a listing that fails is no reason not to bind', async () => {
    const UNLISTED = "global shortcuts: the desktop portal did not list the session's shortcuts (";
    const BIND = '); it is asked to bind them';
    const cases = [
      // name, behaviour, extra environment, whether it binds, the lines before the triggers
      ['a session holding every shortcut', { list: 'all' }, {}, false, []],
      ['a session holding some', { list: 'some' }, {}, true, []],
      ['a session holding none', { list: 'none' }, {}, true, []],
      ['an error reply', { list: 'error' }, {}, true,
        [`${UNLISTED}the desktop portal failed: GDBus.Error:org.freedesktop.portal.Error.Failed: the test portal fails ListShortcuts${BIND}`]],
      ['a malformed answer', { list: 'malformed' }, {}, true,
        [`${UNLISTED}the desktop portal's answer is malformed: a Response of type (s)${BIND}`]],
      ['shortcuts of another type', { list: 'mistyped' }, {}, true, [`${UNLISTED}its shortcuts are of type as${BIND}`]],
      ['no answer', { list: 'silent' }, { SHELL_TEST_PORTAL_TIMEOUT_MS: '3000' }, true, [`${UNLISTED}no answer within 3 s${BIND}`]],
    ];
    for (const [name, behaviour, extra, binds, before] of cases) {
      const program = await start({ env: extra });
      portal().configure(behaviour, { pid: program.pid });
      const lines = [...before, ...TRIGGER_LINES];
      let ended = false;
      program.exited.then(() => (ended = true));
      await until(() => ended || shortcutLines(program).length >= lines.length, {
        timeout: 30000,
        message: `the lines for ${name} (got ${JSON.stringify(program.output().stderr)})`,
      });
      // The triggers are written from the answer that settled it: nothing is asked after them.
      const calls = portal().calls.filter((call) => call.pid === program.pid);
      expect([name, ended, shortcutLines(program)]).toEqual([name, false, lines]);
      expect([name, calls.map((call) => call.member)])
        .toEqual([name, ['Register', 'CreateSession', 'ListShortcuts', ...(binds ? ['BindShortcuts'] : [])]]);
      expect([name, calls[2].session]).toEqual([name, portal().sessions.get(calls[1].sender)]);
      // Bound through the portal either way: the keys are the desktop's, not the window's.
      await (await startXHelper(['grab', 'super+alt', 's'], { display: program.display })).stop();
      await program.stop();
    }
  }).timeout(150000);  // seven starts, one waiting 3 s for the listing

  it('writes only the triggers that changed, and a flood of changes in a bounded number of lines, the latest last, the tray answering meanwhile', async () => {
    const since = portal().calls.length;
    const program = await start();
    const { sender } = await portal().waitForBind({ since });
    await until(() => shortcutLines(program).length >= 3, { message: 'the bound triggers' });
    const tray = await watcher().waitForItem({ pid: program.pid });
    const written = () => shortcutLines(program).slice(3);

    // A desktop may list every shortcut with each change.
    portal().changeTriggers(sender, { 'timer-start': 'Meta+Alt+S', 'timer-pause': 'Meta+Alt+P', 'timer-stop': 'Meta+Alt+X' });
    portal().changeTriggers(sender, { 'timer-start': 'Meta+Alt+S', 'timer-pause': 'Meta+Shift+P', 'timer-stop': 'Meta+Alt+X' });
    await until(() => written().length >= 1, { message: 'the changed trigger' });
    expect(written()).toEqual(['global shortcut Pausa timer: Meta+Shift+P']);

    const COUNT = 100000;
    const triggers = (i) => ({ 'timer-start': `Ctrl+Alt+${i}`, 'timer-pause': `Ctrl+Shift+${i}`, 'timer-stop': `Meta+${i}` });
    const last = COUNT - 1;
    const latest = [
      `global shortcut Starta/fortsätt timer: Ctrl+Alt+${last}`,
      `global shortcut Pausa timer: Ctrl+Shift+${last}`,
      `global shortcut Stoppa timer: Meta+${last}`,
    ];
    let sent = false;
    const flood = portal().floodTriggers(sender, COUNT, triggers).then(() => (sent = true));
    // The tray is asked meanwhile, as a panel does, until the latest triggers are written.
    const waits = [];
    const deadline = Date.now() + 200000;
    while (!(sent && latest.every((line) => written().includes(line))) && Date.now() < deadline) {
      const asked = Date.now();
      expect((await tray.properties()).tooltip.title).toBe('Tidvara');
      waits.push(Date.now() - asked);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    await flood;
    expect(written().slice(-3)).toEqual(latest);
    expect(written().length).toBeLessThan(100);
    expect(written()).toContain('global shortcuts: the desktop portal changes the triggers more than 6 times in 30 s; further changes are not written until then, only the latest of each');
    // Answered through it all: on a loaded machine a panel's call may wait, but not for seconds.
    expect(waits.length).toBeGreaterThan(5);
    expect(Math.max(...waits)).toBeLessThan(3000);
    expect(longest(program.output().stderr)).toBeLessThanOrEqual(300);
  }).timeout(240000);

  it('cuts what the portal says to a bounded length in its line: 1 MiB triggers and error texts', async () => {
    const MIB = 1 << 20;
    const program = await start();
    portal().configure({ list: 'error', errorText: 'E'.repeat(MIB), trigger: () => 'T'.repeat(MIB) }, { pid: program.pid });
    const cut = (text) => `${text.slice(0, 119)}…`;
    const lines = [
      `global shortcuts: the desktop portal did not list the session's shortcuts (the desktop portal failed: ${cut(`GDBus.Error:org.freedesktop.portal.Error.Failed: ${'E'.repeat(200)}`)}); it is asked to bind them`,
      `global shortcut Starta/fortsätt timer: ${cut('T'.repeat(200))}`,
      `global shortcut Pausa timer: ${cut('T'.repeat(200))}`,
      `global shortcut Stoppa timer: ${cut('T'.repeat(200))}`,
    ];
    await until(() => shortcutLines(program).length >= lines.length, {
      message: `the cut lines (got ${program.output().stderr.length} characters)`,
    });
    expect(shortcutLines(program)).toEqual(lines);
    // A text may carry line breaks, and characters of more than one byte: it stays on its line.
    const { sender } = portal().calls.find((call) => call.pid === program.pid);
    portal().changeTriggers(sender, { 'timer-pause': `Meta+P\nglobal shortcut Stoppa timer: forged${'é'.repeat(MIB)}` });
    await until(() => shortcutLines(program).length > lines.length, { message: 'the changed trigger' });
    expect(shortcutLines(program).slice(lines.length))
      .toEqual([`global shortcut Pausa timer: ${cut(`Meta+P\uFFFDglobal shortcut Stoppa timer: forged${'é'.repeat(200)}`)}`]);
    expect(longest(program.output().stderr)).toBeLessThanOrEqual(300);
    expect(program.output().stderr.length).toBeLessThan(10000);
  });

  it('emits one event per press: none for a held key reported again once releases are reported, none for the release, none for other ids', async () => {
    for (const event of ['tray-timer-start', 'tray-timer-pause', 'tray-timer-stop']) {
      expect(await listen(event)).toEqual({ ok: expect.any(Number) });
    }
    await clearEvents();
    const { sender } = driven;
    // Until the portal has reported a release of the key, it may be one that never does: each
    // activation is a press.
    portal().press(sender, 'timer-pause', { release: false });
    portal().press(sender, 'timer-pause', { release: false });
    portal().release(sender, 'timer-pause');
    portal().release(sender, 'timer-pause');
    // Once it has, a held key reported again is one press.
    portal().press(sender, 'timer-pause', { release: false });
    portal().press(sender, 'timer-pause', { release: false });
    portal().release(sender, 'timer-pause');
    portal().press(sender, 'timer-pause');
    portal().press(sender, 'timer-unknown');
    // The portal's signals arrive in order: the start proves the others were handled before it.
    portal().press(sender, 'timer-start');
    await waitForEvents('tray-timer-start');
    expect(await events('tray-timer-pause')).toHaveLength(4);
    expect(await events('tray-timer-stop')).toEqual([]);
    expect(await events('tray-timer-start')).toHaveLength(1);
  });

  it('comes back when the session bus restarts: the tray registers again, the portal binds on the new bus, a press counts once', async () => {
    // Each event carries its listener's id: this test's own listener counts the presses.
    const { ok: listener } = await listen('tray-timer-pause');
    expect(await listen('tray-timer-start')).toEqual({ ok: expect.any(Number) });
    await clearEvents();
    const logged = readFileSync(env.driverLog, 'utf8').length;
    await restartBus();
    // The desktop's portal ends with its bus and is started again on the new one.
    await stopPortal({ busGone: true });
    await startPortal();
    const again = await watcher().waitForItem({ timeout: 10000 });
    expect(again.busName).toBe(item.busName);
    item = again;
    const bind = await portal().waitForBind();
    expect(bind.sender).not.toBe(driven.sender);
    expect(portal().callsFrom(bind.sender).map((call) => call.member)).toEqual(['Register', 'CreateSession', 'ListShortcuts', 'BindShortcuts']);
    expect(bind.shortcuts).toEqual(SHORTCUTS);
    // Bound again: the window's own grabs, taken while the portal was away, are given back.
    await until(async () => !(await grabbed()), { message: "the window's keys given back to the portal" });
    portal().press(bind.sender, 'timer-pause');
    // The portal's signals arrive in order: the start proves the pause was handled before it.
    portal().press(bind.sender, 'timer-start');
    await waitForEvents('tray-timer-start');
    expect((await events('tray-timer-pause')).filter((event) => event.id === listener)).toHaveLength(1);
    const lines = readFileSync(env.driverLog, 'utf8').slice(logged).split('\n');
    // One line for the whole program.
    expect(lines.filter((line) => line.includes('the session bus closed'))).toEqual([
      expect.stringMatching(/^the session bus closed the connection \(.+\); tray icon and global shortcuts come back on a new one$/),
    ]);
    driven = bind;
  });

  it('drives the timer with Activated for start, pause and stop as Super+Alt+S, P and X do', async () => {
    await signInThroughPage(PORTAL_ACCOUNT);
    const { token } = await login(PORTAL_ACCOUNT);
    const [project] = await serviceRecords('/projects', token);
    await $('#timer-project').selectByAttribute('value', String(project.id));
    const press = (id) => portal().press(driven.sender, id);

    press('timer-start');
    await waitForTooltip((text) => text === '▶ 0:00 - Kundportal', 'the running tooltip');
    press('timer-pause');
    await waitForTooltip((text) => text.startsWith('⏸ '), 'the paused tooltip');
    await $('[data-test="resume"]').waitForDisplayed();
    press('timer-start');
    await waitForTooltip((text) => text.startsWith('▶ '), 'the running tooltip again');

    press('timer-stop');
    await browser.waitUntil(async () => (await alertText()) === 'Ange en beskrivning innan du sparar');
    await $('#timer-description').setValue('Portalen');
    await browser.waitUntil(async () => (await $('[data-test="clock"]').getText()) !== '00:00:00');
    press('timer-stop');
    await waitForTooltip((text) => text === 'Tidvara', 'the idle tooltip');
    const entries = await serviceRecords(`/time-logs?from=${today()}&to=${today()}`, token);
    expect(entries).toEqual([expect.objectContaining({ project_id: project.id, description: 'Portalen', minutes: 15 })]);
    await $(`[data-log="${entries[0].id}"]`).waitForDisplayed();
    await screenshot('portal-timer-saved');
  });

  it("follows the portal's owner: gone, the window's keys act and the old session is dead; back, bound again", async () => {
    const { ok: listener } = await listen('tray-timer-pause');
    await clearEvents();
    const { sender, session } = driven;
    await stopPortal();
    await until(grabbed, { message: "the window's own keys once the portal has gone" });
    await pressShortcut('super+alt+p');
    await waitForEvents('tray-timer-pause');

    // A new owner of the portal's name that has made no session yet speaks for none.
    // (Each test portal records its own calls.)
    await startPortal({ create: 'silent' });
    await portal().waitForCall('CreateSession');
    portal().activate(session, 'timer-pause');
    await stopPortal();

    await startPortal();
    const bind = await portal().waitForBind();
    expect(bind.sender).toBe(sender);
    expect(portal().callsFrom(sender).map((call) => call.member)).toEqual(['Register', 'CreateSession', 'ListShortcuts', 'BindShortcuts']);
    expect(bind.shortcuts).toEqual(SHORTCUTS);
    portal().press(sender, 'timer-pause');
    // Earlier tests listen too: the presses are those this test's own listener got.
    const pauses = async () => (await events('tray-timer-pause')).filter((event) => event.id === listener).length;
    await browser.waitUntil(async () => (await pauses()) >= 2);
    expect(await pauses()).toBe(2);
    // The portal binds the keys again: the window's grabs are gone.
    await until(async () => !(await grabbed()), { message: "the window's keys given back to the portal" });
    driven = bind;
  });

  it('falls back to X11 grabs with no portal on the bus, where Super+Alt+S starts the timer', async () => {
    await stopPortal();
    await browser.reloadSession();
    await waitForPage();
    item = await watcher().waitForItem();
    expect(readFileSync(`/proc/${item.pid}/environ`, 'utf8').split('\0')).toContain('XDG_SESSION_TYPE=wayland');
    await waitForView('frame');
    const { token } = await login(PORTAL_ACCOUNT);
    const [project] = await serviceRecords('/projects', token);
    await $('#timer-project').selectByAttribute('value', String(project.id));
    await pressShortcut('super+alt+s');
    await waitForTooltip((text) => text === '▶ 0:00 - Kundportal', 'the running tooltip');
  });
});
