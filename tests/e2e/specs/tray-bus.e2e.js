// The session bus from the driven program's side: a peer's menu call that asks for an answer past
// the bus's limits, and the bus itself restarted under the program.
import { expect } from '@wdio/globals';
import { readFileSync } from 'node:fs';
import { invoke, waitForPage } from '../support/bridge.js';
import { call, connect, nameHasOwner } from '../support/dbus.js';
import { BUNDLE_ID, env } from '../support/env.js';
import { keyringEntries } from '../support/keyring.js';
import { signIn } from '../support/service.js';
import { restartBus } from '../support/session-bus.js';
import { watcher } from '../support/watcher.js';

const ENTRY = { service: BUNDLE_ID, account: 'session' };
const residentBytes = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

describe('the session bus', () => {
  let item;

  before(async () => {
    await waitForPage();
    item = await watcher().waitForItem();
  });

  // A token read and stored before the restart: nothing of the store may keep the closed
  // connection, which GDBus would then hand out closed to the tray's menu as well.
  it('comes back on a new connection when the bus restarts: the tray registers again and a token is stored', async () => {
    expect(await invoke('update_tray_title', { title: 'before the restart' })).toEqual({ ok: null });
    expect(await invoke('set_session_token', { token: 'before-the-restart' })).toEqual({ ok: null });
    expect(await invoke('get_session_token')).toEqual({ ok: 'before-the-restart' });
    const logged = readFileSync(env.driverLog, 'utf8').length;
    await restartBus();
    const again = await watcher().waitForItem({ timeout: 10000 });
    expect(again.busName).toBe(item.busName);
    expect(await again.get('XAyatanaLabel')).toBe('before the restart');
    expect(await again.menu()).toHaveLength(6);
    expect(await invoke('set_session_token', { token: 'after-the-restart' })).toEqual({ ok: null });
    expect((await keyringEntries(ENTRY)).map((entry) => entry.secret)).toEqual(['after-the-restart']);
    expect(await invoke('get_session_token')).toEqual({ ok: 'after-the-restart' });
    expect(await invoke('delete_session_token')).toEqual({ ok: null });
    const lines = readFileSync(env.driverLog, 'utf8').slice(logged).split('\n');
    expect(lines.filter((line) => line.includes('the session bus closed the connection'))).toHaveLength(1);
  });

  it('refuses a peer\'s GetLayout with 200,000 property names and keeps its name, tray and keyring', async () => {
    // The item as the watcher of the restarted bus knows it.
    item = await watcher().waitForItem();
    const peer = await connect();
    try {
      const names = Array.from({ length: 200000 }, () => 'label');
      const menuPath = await item.menuPath();
      const getLayout = () =>
        call(peer, item.busName, menuPath, 'com.canonical.dbusmenu', 'GetLayout', 'iias', [0, -1, names]);
      // GDBus reads the whole call before any filter sees it: the first one leaves the allocator
      // that much larger (35 MB without the sanitizer, twice that with it); what matters is that
      // no call leaves its answer behind.
      await expect(getLayout()).rejects.toMatchObject({ type: 'org.freedesktop.DBus.Error.LimitsExceeded' });
      const before = residentBytes(item.pid);
      for (let i = 0; i < 3; i++) {
        await expect(getLayout()).rejects.toMatchObject({ type: 'org.freedesktop.DBus.Error.LimitsExceeded' });
      }
      expect(await nameHasOwner(peer, item.busName)).toBe(true);
      expect(await item.menu()).toHaveLength(6);
      // A bound on what the calls leave held, not a speed target.
      expect(residentBytes(item.pid) - before).toBeLessThan(50 * 1024 * 1024);
      const { token } = await signIn();
      expect((await keyringEntries(ENTRY)).map((entry) => entry.secret)).toEqual([token]);
      expect(await invoke('delete_session_token')).toEqual({ ok: null });
    } finally {
      peer.disconnect();
    }
  });
});
