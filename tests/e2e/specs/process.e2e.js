// The program's process run directly, beside the driven one, each run on an X server of its own:
// quitting from the tray (also while a request hangs in name lookup), start-up refused by a
// shortcut another client holds, and a second start in the same session, which hands over to the
// first. (The driven program, which WebDriver must get for itself, does not claim the session;
// these do.)
import { expect } from '@wdio/globals';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { promisify } from 'node:util';
import { connect, nameOwnerPid } from '../support/dbus.js';
import { invoke, waitForPage } from '../support/bridge.js';
import { BUNDLE_ID, env } from '../support/env.js';
import { startedPrograms, waitForExit } from '../support/process.js';
import { startSilentResolver } from '../support/resolver.js';
import { signIn } from '../support/service.js';
import { restartBus } from '../support/session-bus.js';
import { until } from '../support/wait.js';
import { watcher } from '../support/watcher.js';
import { focusedWindow, isWithin, startXHelper, startXvfb, waitForWindow, xdotool } from '../support/x11.js';

const run = promisify(execFile);

// A session bus that takes connections and never says a word.
async function startSilentBus() {
  const socket = path.join(env.tmp, `silent-bus-${process.pid}-${Date.now()}`);
  const held = [];
  const server = net.createServer((connection) => held.push(connection));
  await new Promise((resolve) => server.listen(socket, resolve));
  return {
    address: `unix:path=${socket}`,
    async close() {
      for (const connection of held) connection.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// The process's state letter from /proc (R, S, T for stopped, ...).
const processState = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0];

// Runs the program stopped before it starts, so that a test can prepare the bus for its pid.
const STOPPED_START = ['sh', '-c', 'kill -STOP $$ && exec "$@"', 'sh'];
const SETUP_FAILURE = 'Failed to setup app: error encountered during setup hook: ';

describe('the program process', () => {
  const { start, stopAll } = startedPrograms();

  afterEach(async () => {
    await stopAll();
  });

  it('quits with code 0 from the tray and writes the cookie file', async () => {
    const program = await start();
    const item = await watcher().waitForItem({ pid: program.pid });
    expect(existsSync(env.cookieFile(program.user.XDG_CACHE_HOME))).toBe(false);
    await item.clickMenuItem('Avsluta');
    const { code, signal } = await waitForExit(program);
    expect({ code, signal }).toEqual({ code: 0, signal: null });
    const file = env.cookieFile(program.user.XDG_CACHE_HOME);
    expect(existsSync(file)).toBe(true);
    expect(statSync(file).mode & 0o777).toBe(0o600);
    expect(readFileSync(file, 'utf8')).not.toContain('\0');
  });

  // A token in the keyring makes the page ask for the user at start, through the shell's client,
  // whose lookup of the service's name then waits on a name server that never answers.
  it('quits from the tray within a second while the page\'s request hangs in name lookup', async () => {
    await waitForPage();
    await signIn();
    const resolver = await startSilentResolver();
    try {
      const program = await start({ wrap: resolver.wrap });
      const item = await watcher().waitForItem({ pid: program.pid });
      await until(() => resolver.questions.includes('tidvara.se'), {
        timeout: 20000,
        message: 'the page\'s request to look up tidvara.se',
      });
      const asked = Date.now();
      await item.clickMenuItem('Avsluta');
      const { code, signal } = await waitForExit(program);
      const took = Date.now() - asked;
      expect({ code, signal }).toEqual({ code: 0, signal: null });
      expect(took).toBeLessThan(1000);
      expect(existsSync(env.cookieFile(program.user.XDG_CACHE_HOME))).toBe(true);
    } finally {
      await resolver.close();
      await invoke('delete_session_token');
    }
  });

  it('quits with code 0 from the menu bar\'s Ctrl+Q and writes the cookie file', async () => {
    const program = await start();
    await watcher().waitForItem({ pid: program.pid });
    const window = await waitForWindow({ name: '^Tidvara$', display: program.display });
    await xdotool(['windowfocus', '--sync', String(window)], { display: program.display });
    await xdotool(['key', 'ctrl+q'], { display: program.display });
    const { code, signal } = await waitForExit(program);
    expect({ code, signal }).toEqual({ code: 0, signal: null });
    expect(existsSync(env.cookieFile(program.user.XDG_CACHE_HOME))).toBe(true);
  });

  it('hands a second start over to the running program: its window shown and focused, code 0 within two seconds', async () => {
    const first = await start();
    await watcher().waitForItem({ pid: first.pid });
    const { display } = first;
    const window = await waitForWindow({ name: '^Tidvara$', display });
    const other = await startXHelper(['window'], { display });
    try {
      await until(async () => (await focusedWindow({ display })) === other.window, { message: 'the helper window to take the focus' });
      const second = await start({ display });
      const { code, signal } = await waitForExit(second, 2000);
      expect({ code, signal }).toEqual({ code: 0, signal: null });
      await until(async () => isWithin(await focusedWindow({ display }), window, { display }), {
        message: 'the first program\'s window to take the focus',
      });
      const { stdout } = await run('xwininfo', ['-id', String(window)], { env: { ...process.env, DISPLAY: display } });
      expect(stdout).toContain('Map State: IsViewable');
      // It ended before its own start: no cookie store set up, no tray item, one window.
      expect(existsSync(env.cacheDir(second.user.XDG_CACHE_HOME))).toBe(false);
      expect(watcher().registrations.filter((entry) => entry.pid === second.pid)).toEqual([]);
      expect([...watcher().items.values()].filter((entry) => entry.pid === first.pid)).toHaveLength(1);
      expect(first.output().stderr).not.toContain('Failed');
    } finally {
      await other.stop();
    }
  });

  it('starts on its own, window shown, when the session bus takes the connection and never answers', async () => {
    const bus = await startSilentBus();
    try {
      const program = await start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
      await waitForWindow({ name: '^Tidvara$', display: program.display, timeout: 5000 });
      await until(() => program.output().stderr.includes('the session bus does not answer within 2 s'), {
        message: 'the line on standard error',
      });
      const lines = program.output().stderr.split('\n').filter((line) => line.includes('does not answer'));
      expect(lines).toHaveLength(1);
    } finally {
      await bus.close();
    }
  });

  it('ends a second start with a message and code 1 when the running program does not answer', async () => {
    const first = await start();
    await watcher().waitForItem({ pid: first.pid });
    const { display } = first;
    process.kill(first.pid, 'SIGSTOP');
    let second;
    try {
      await until(() => processState(first.pid) === 'T', { message: 'the first program to stop' });
      second = await start({ display });
      const { code, stderr } = await waitForExit(second, 5000);
      expect(code).toBe(1);
      expect(stderr).toContain('the running instance of com.tidvara.desktop does not answer (no reply within 3 s)');
    } finally {
      process.kill(first.pid, 'SIGCONT');
    }
    // No second tray item, and the first one still answers.
    expect(watcher().registrations.filter((entry) => entry.pid === second.pid)).toEqual([]);
    expect([...watcher().items.values()].filter((entry) => entry.pid === first.pid)).toHaveLength(1);
    expect(existsSync(env.cacheDir(second.user.XDG_CACHE_HOME))).toBe(false);
    await watcher().findItem({ pid: first.pid }).properties();
  });

  it('registers its tray item under the next number when another program holds its name', async () => {
    const program = await start({ wrap: STOPPED_START });
    const bus = await connect();
    try {
      await until(() => processState(program.pid) === 'T', { message: 'the program to wait stopped' });
      const taken = `org.kde.StatusNotifierItem-${program.pid}-1`;
      expect(await bus.requestName(taken, 4)).toBe(1);
      process.kill(program.pid, 'SIGCONT');
      const item = await watcher().waitForItem({ pid: program.pid });
      expect(item.busName).toBe(`org.kde.StatusNotifierItem-${program.pid}-2`);
      expect(await item.menu()).toHaveLength(6);
    } finally {
      bus.disconnect();
    }
  });

  it('grabs the physical keys S, P and X whatever the keyboard layout', async () => {
    const xvfb = await startXvfb();
    let program;
    try {
      await run('setxkbmap', ['-display', xvfb.display, '-layout', 'us', '-variant', 'dvorak']);
      program = await start({ display: xvfb.display });
      await watcher().waitForItem({ pid: program.pid });
      // US key positions S, P, X are the keycodes 39, 33, 53 here; Dvorak puts other letters there.
      for (const keycode of [39, 33, 53]) {
        await expect(startXHelper(['grab', 'super+alt', `#${keycode}`], { display: xvfb.display })).rejects.toThrow(
          /refused/,
        );
      }
      for (const letter of ['s', 'p', 'x']) {
        const grabber = await startXHelper(['grab', 'super+alt', letter], { display: xvfb.display });
        await grabber.stop();
      }
    } finally {
      await program?.stop();
      await xvfb.stop();
    }
  });

  // (The bus restarts under the driven program too; no test after this one uses it.)
  it('claims its name again once the session bus restarts, so that a later start still hands over to it', async () => {
    const first = await start();
    await watcher().waitForItem({ pid: first.pid });
    const { display } = first;
    const window = await waitForWindow({ name: '^Tidvara$', display });
    await restartBus();
    const bus = await connect();
    try {
      await until(async () => (await nameOwnerPid(bus, BUNDLE_ID).catch(() => null)) === first.pid, {
        message: `${BUNDLE_ID} owned by the first program on the new bus`,
      });
    } finally {
      bus.disconnect();
    }
    const second = await start({ display });
    const { code, signal } = await waitForExit(second, 5000);
    expect({ code, signal }).toEqual({ code: 0, signal: null });
    const { stdout } = await run('xwininfo', ['-id', String(window)], { env: { ...process.env, DISPLAY: display } });
    expect(stdout).toContain('Map State: IsViewable');
    expect(watcher().registrations.filter((entry) => entry.pid === second.pid)).toEqual([]);
    const lines = first.output().stderr.split('\n').filter((line) => line.includes('the session bus closed'));
    expect(lines).toEqual([
      expect.stringMatching(/^the session bus closed the connection \(.+\); single instance and tray icon come back on a new one$/),
    ]);
  });

  for (const key of ['s', 'p', 'x']) {
    it(`exits 101 when ⌘⌥${key.toUpperCase()} is already grabbed by another client`, async () => {
      const xvfb = await startXvfb();
      const grabber = await startXHelper(['grab', 'super+alt', key], { display: xvfb.display });
      try {
        const program = await start({ display: xvfb.display });
        const { code, stderr } = await waitForExit(program, 20000);
        expect(code).toBe(101);
        expect(stderr).toContain(SETUP_FAILURE);
        // The setup ended before its last step, the tray icon.
        expect(watcher().registrations.filter((entry) => entry.pid === program.pid)).toEqual([]);
      } finally {
        await grabber.stop();
        await xvfb.stop();
      }
    });
  }
});
