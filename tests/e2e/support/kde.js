// The desktop portal of a KDE Plasma Wayland session from Debian's own packages, on the run's
// private session bus: KWin on a virtual output with Xwayland (KWin itself hosts kglobalaccel on
// Wayland), the KDE portal backend on KWin's Wayland socket, and the portal frontend choosing it
// for XDG_CURRENT_DESKTOP=KDE. A program started with `programEnv` runs as on that session: its
// X11 window on KWin's Xwayland.
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { call, connect, nameHasOwner } from './dbus.js';
import { env } from './env.js';
import { openerCalls } from './opener.js';
import { freshUser } from './process.js';
import { Abort, until } from './wait.js';

const KWIN = '/usr/bin/kwin_wayland';
const BACKEND = '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde';
const FRONTEND = '/usr/libexec/xdg-desktop-portal';
const KGLOBALACCEL = 'org.kde.kglobalaccel';
// Qt's key codes as kglobalaccel lists them: Meta and Alt with a letter.
export const META_ALT = 0x10000000 | 0x08000000;

function started(command, args, environment, log) {
  const out = openSync(path.join(env.tmp, log), 'a');
  const child = spawn(command, args, { env: environment, stdio: ['ignore', out, out] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.once('error', () => {});
  return { child, exited, log: path.join(env.tmp, log) };
}

async function stopChild({ child, exited }) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// Waits for `name` on the bus while `process` runs; a process that ends first fails at once,
// with its log.
async function ownerOf(bus, name, process, timeout = 30000) {
  let ended = null;
  process.exited.then((how) => (ended = how));
  await until(async () => {
    if (ended) throw new Abort(`${path.basename(process.log)}: ended (${JSON.stringify(ended)}) before owning ${name}:\n${readFileSync(process.log, 'utf8').slice(-2000)}`);
    return nameHasOwner(bus, name);
  }, { timeout, message: `${name} on the session bus (see ${process.log})` });
}

export class KdeStack {
  static async start() {
    const stack = new KdeStack();
    try {
      await stack.#start();
    } catch (error) {
      await stack.stop();
      throw error;
    }
    return stack;
  }

  constructor() {
    this.processes = [];
  }

  async #start() {
    this.openerCallsBefore = openerCalls().length;
    this.bus = await connect();
    // The packaged binary carries a file capability that a container cannot grant, and then it
    // cannot be run at all; a copy carries none.
    const kwin = path.join(env.tmp, 'kwin_wayland');
    copyFileSync(KWIN, kwin);
    chmodSync(kwin, 0o755);
    // KWin runs this once Xwayland is up, with DISPLAY and WAYLAND_DISPLAY set; its end does not
    // end KWin.
    const displays = path.join(env.tmp, 'kde-displays');
    const child = path.join(env.tmp, 'kde-session-child');
    writeFileSync(child, `#!/bin/sh\necho "$DISPLAY $WAYLAND_DISPLAY" >"${displays}.part" && mv "${displays}.part" "${displays}"\n`, { mode: 0o755 });
    const base = { ...process.env, ...freshUser('kde'), XDG_CURRENT_DESKTOP: 'KDE' };
    delete base.DISPLAY;
    delete base.WAYLAND_DISPLAY;
    const socket = `tidvara-kwin-${process.pid}`;
    const compositor = started(kwin, ['--virtual', '--xwayland', '--socket', socket, '--no-lockscreen',
      '--width', '1280', '--height', '800', child], base, 'kde-kwin.log');
    this.processes.push(compositor);
    let ended = null;
    compositor.exited.then((how) => (ended = how));
    const [display, wayland] = await until(() => {
      if (ended) throw new Abort(`KWin ended (${JSON.stringify(ended)}):\n${readFileSync(compositor.log, 'utf8').slice(-2000)}`);
      try {
        return readFileSync(displays, 'utf8').trim().split(' ');
      } catch {
        return null;
      }
    }, { timeout: 60000, message: `KWin's Xwayland (see ${compositor.log})` });
    await ownerOf(this.bus, KGLOBALACCEL, compositor);
    const session = { ...base, DISPLAY: display, WAYLAND_DISPLAY: wayland };
    this.display = display;
    this.programEnv = { DISPLAY: display, WAYLAND_DISPLAY: wayland, XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'KDE' };

    const backend = started(BACKEND, [], { ...session, QT_QPA_PLATFORM: 'wayland' }, 'kde-portal-backend.log');
    this.processes.push(backend);
    await ownerOf(this.bus, 'org.freedesktop.impl.portal.desktop.kde', backend);
    const frontend = started(FRONTEND, ['--verbose', '--replace'], session, 'kde-portal-frontend.log');
    this.processes.push(frontend);
    await ownerOf(this.bus, 'org.freedesktop.portal.Desktop', frontend);
    this.frontendLog = frontend.log;
  }

  // The frontend's own words on which backend serves an interface.
  frontendOutput() {
    return readFileSync(this.frontendLog, 'utf8');
  }

  // What the desktop was asked to open since the stack started (the backend opens its shortcut
  // settings through xdg-open): the stand-in opener's calls.
  opened() {
    return openerCalls().slice(this.openerCallsBefore);
  }

  async components() {
    const [paths] = await call(this.bus, KGLOBALACCEL, '/kglobalaccel', 'org.kde.KGlobalAccel', 'allComponents');
    return paths;
  }

  // A component's shortcuts: {name: keys (Qt key codes)}.
  async shortcuts(component) {
    const [infos] = await call(this.bus, KGLOBALACCEL, component, 'org.kde.kglobalaccel.Component', 'allShortcutInfos');
    return Object.fromEntries(infos.map((info) => [info[0], info[6]]));
  }

  // What a press of the shortcut's keys in KWin makes kglobalaccel do.
  async invoke(component, name) {
    await call(this.bus, KGLOBALACCEL, component, 'org.kde.kglobalaccel.Component', 'invokeShortcut', 's', [name]);
  }

  async stop() {
    for (const process of this.processes.reverse()) await stopChild(process);
    this.processes = [];
    this.bus?.disconnect();
  }
}

let current = null;
export async function startKdeStack() {
  current ??= await KdeStack.start();
  return current;
}
export async function stopKdeStack() {
  await current?.stop();
  current = null;
}
export function kdeStack() {
  if (!current) throw new Error('the KDE portal stack is not running');
  return current;
}
