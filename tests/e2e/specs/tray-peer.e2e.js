// A hostile program in the session calling the tray's menu: one call of 60 MB, and a burst of
// calls sent without waiting for their answers. The window goes on answering, the program's
// memory falls back once the peer has gone, and its bus name and tray stay.
import { expect } from '@wdio/globals';
import { invoke, waitForPage } from '../support/bridge.js';
import { call, connect, nameHasOwner } from '../support/dbus.js';
import { residentBytes } from '../support/process.js';
import { until } from '../support/wait.js';
import { watcher } from '../support/watcher.js';

const MENU = 'com.canonical.dbusmenu';
const MB = 1000 * 1000;
const PROJECTS = 500;
const NAME_LENGTH = 3800;

async function timed(promise) {
  const start = performance.now();
  const result = await promise;
  return { result, ms: performance.now() - start };
}

// A call's error name, or 'answered'; timed from when it is made and on its way.
const timedCall = (...args) =>
  timed(
    call(...args).then(
      () => 'answered',
      (error) => error.type,
    ),
  );

// The largest menu the page sends: every project it lists, with names near the tray's bound.
async function showLargestMenu(item) {
  const result = await browser.executeAsync(
    (count, length, done) => {
      const projects = Array.from({ length: count }, (_, i) => [i + 1, String.fromCharCode(97 + (i % 26)).repeat(length)]);
      window.__TIDVARA_BRIDGE__
        .invoke('update_tray_menu', { projects, timerRunning: false, timerPaused: false })
        .then((value) => done({ ok: value ?? null }), (error) => done({ err: error ?? null }));
    },
    PROJECTS,
    NAME_LENGTH,
  );
  expect(result).toEqual({ ok: null });
  await until(async () => (await item.menu())[0].children?.length === PROJECTS, { message: 'the 500 project items' });
}

// Its bus name still its own, the item still registered, and the menu still answered. (A driven
// program claims no instance name.)
async function trayStays(item, entries) {
  const peer = await connect();
  try {
    expect(await nameHasOwner(peer, item.busName)).toBe(true);
  } finally {
    peer.disconnect();
  }
  expect([...watcher().items.keys()]).toContain(`${item.busName}${item.path}`);
  expect(await item.menu()).toHaveLength(entries);
}

const settledWithin = (promise, ms) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(null), ms))]);

describe('a session peer calling the tray menu', () => {
  let item;
  let menuPath;

  before(async () => {
    await waitForPage();
    item = await watcher().waitForItem();
    menuPath = await item.menuPath();
  });

  // On the first menu, whose answers are small: what grows is what the calls leave waiting.
  it('holds its memory through 50,000 GetLayout calls sent without waiting, and gives it back once the peer has gone', async () => {
    const start = residentBytes(item.pid);
    let peak = start;
    const sampler = setInterval(() => {
      peak = Math.max(peak, residentBytes(item.pid));
    }, 20);
    const peer = await connect();
    let outcomes;
    try {
      const calls = Array.from({ length: 50000 }, () =>
        call(peer, item.busName, menuPath, MENU, 'GetLayout', 'iias', [0, -1, []]).then(
          () => 'answered',
          (error) => error.type ?? String(error),
        ),
      );
      outcomes = await settledWithin(Promise.all(calls), 45000);
    } finally {
      peer.disconnect();
      clearInterval(sampler);
    }
    peak = Math.max(peak, residentBytes(item.pid));
    const counts = {};
    for (const outcome of outcomes ?? []) counts[outcome] = (counts[outcome] ?? 0) + 1;
    console.log(`50,000 GetLayout: ${outcomes ? JSON.stringify(counts) : 'not all answered in 45 s'}; resident ${(start / MB).toFixed(0)} MB, at most ${(peak / MB).toFixed(0)} MB`);
    expect(peak - start).toBeLessThan(50 * MB);
    expect(outcomes).not.toBeNull();
    expect(Object.keys(counts).every((outcome) => ['answered', 'org.freedesktop.DBus.Error.LimitsExceeded'].includes(outcome))).toBe(true);
    // A bound on what the burst leaves held, not a speed target.
    await until(() => residentBytes(item.pid) - start < 20 * MB, {
      timeout: 20000,
      message: 'the resident memory back within 20 MB of where it was',
    }).finally(() => console.log(`resident after the peer has gone: ${(residentBytes(item.pid) / MB).toFixed(0)} MB`));
    expect(await invoke('get_app_version')).toEqual({ ok: '0.1.0' });
    await trayStays(item, 6);
  });

  it('has a 60 MB GetLayout refused within a second while the window answers within a second', async () => {
    await showLargestMenu(item);
    // 64 names of 1 MB: with more, the array would pass the 64 MiB the bus carries in one.
    const names = Array.from({ length: 64 }, (_, i) => String.fromCharCode(97 + (i % 26)).repeat(MB - 2) + i);
    const peer = await connect();
    try {
      // The bus takes seconds to carry a call this large, and GDBus reads it whole before any filter
      // of the program sees it: a GDBus program that refuses the same call at once (the session's
      // keyring daemon, which has no menu) shows how long that takes here.
      const reference = await timedCall(peer, 'org.freedesktop.secrets', '/MenuBar/1', MENU, 'GetLayout', 'iias', [0, -1, names]);
      expect(reference.result).toBe('org.freedesktop.DBus.Error.UnknownMethod');
      const refused = timedCall(peer, item.busName, menuPath, MENU, 'GetLayout', 'iias', [0, -1, names]);
      const window = await timed(invoke('get_app_version'));
      expect(window.result).toEqual({ ok: '0.1.0' });
      const answer = await refused;
      console.log(
        `60 MB GetLayout: ${answer.result} after ${answer.ms.toFixed(0)} ms (the keyring's refusal: ${reference.ms.toFixed(0)} ms); ` +
          `the window answered after ${window.ms.toFixed(0)} ms`,
      );
      expect(answer.result).toBe('org.freedesktop.DBus.Error.LimitsExceeded');
      expect(window.ms).toBeLessThan(1000);
      expect(answer.ms - reference.ms).toBeLessThan(1000);
    } finally {
      peer.disconnect();
    }
    await trayStays(item, 8);
    expect((await item.menu())[0].children).toHaveLength(PROJECTS);
  });
});
