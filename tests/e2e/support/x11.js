// X helpers: global key presses with xdotool, window lookups, a second X client that owns a
// window or grabs a key, and extra X servers for programs run beside the driven one.
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { env } from './env.js';
import { until } from './wait.js';

const run = promisify(execFile);

export async function xdotool(args, { display = env.display } = {}) {
  const { stdout } = await run('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  return stdout.trim();
}

// Gives `window` the input focus and presses `keys` there, as a user at that window would.
export async function pressKeysIn(window, keys, { display } = {}) {
  await xdotool(['windowfocus', '--sync', String(window)], { display });
  await xdotool(['key', '--clearmodifiers', ...keys], { display });
}

// Presses and releases a key combination, e.g. 'super+alt+s', as the X server's own input.
export async function pressShortcut(keys, { display } = {}) {
  await xdotool(['key', keys], { display });
}

export async function searchWindows({ name, pid, display } = {}) {
  const args = ['search', '--onlyvisible'];
  if (pid) args.push('--pid', String(pid));
  if (name) args.push('--name', name);
  try {
    return (await xdotool(args, { display })).split('\n').filter(Boolean).map(Number);
  } catch {
    return []; // xdotool search exits 1 when nothing matches
  }
}

export async function waitForWindow({ name, pid, display, timeout = 10000 } = {}) {
  const [window] = await until(async () => {
    const found = await searchWindows({ name, pid, display });
    return found.length ? found : null;
  }, { timeout, message: `a visible window${name ? ` named ${name}` : ''}${pid ? ` of process ${pid}` : ''}` });
  return window;
}

// The window's _NET_WM_NAME, else its WM_NAME.
export async function windowTitle(window, { display = env.display } = {}) {
  const { stdout } = await run('xprop', ['-id', String(window), '_NET_WM_NAME', 'WM_NAME'], {
    env: { ...process.env, DISPLAY: display },
  });
  for (const line of stdout.split('\n')) {
    const match = /^(?:_NET_WM_NAME|WM_NAME)\([^)]*\) = "(.*)"$/.exec(line);
    if (match) return JSON.parse(`"${match[1]}"`);
  }
  return null;
}

export async function windowPid(window, { display } = {}) {
  return Number(await xdotool(['getwindowpid', String(window)], { display }));
}

// The window holding the input focus, as the X server reports it.
export async function focusedWindow({ display } = {}) {
  return Number(await xdotool(['getwindowfocus', '-f'], { display }));
}

// Whether `inner` is `outer` or one of its descendants.
export async function isWithin(inner, outer, { display = env.display } = {}) {
  if (inner === outer) return true;
  const { stdout } = await run('xwininfo', ['-id', String(outer), '-tree'], {
    env: { ...process.env, DISPLAY: display },
  });
  return stdout.split('\n').some((line) => {
    const match = /^\s+(0x[0-9a-f]+)\s/.exec(line);
    return match && Number(match[1]) === inner;
  });
}

// Starts the X helper ("window" or "grab MODS KEY") and waits for its answer. stop() ends it.
export async function startXHelper(args, { display = env.display } = {}) {
  const child = spawn(env.xhelper, args, {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    child.stdin.end();
    await exited;
  };
  const answer = await Promise.race([
    until(() => /^(ready \d+|refused)$/m.exec(output)?.[1], { timeout: 10000, message: `xhelper ${args.join(' ')}` }),
    exited.then((code) => {
      throw new Error(`xhelper ${args.join(' ')} exited with ${code}: ${output.trim()}`);
    }),
  ]);
  if (answer === 'refused') {
    await stop();
    throw new Error(`the X server refused xhelper ${args.join(' ')}`);
  }
  return { window: Number(answer.split(' ')[1]), stop };
}

// An X server of its own, for a program run beside the driven one (whose key grabs would
// otherwise clash). The socket directory is private to the run's namespace.
export async function startXvfb() {
  let number = 0;
  for (let n = 1000 + Math.floor(Math.random() * 1000); ; n++) {
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) {
      number = n;
      break;
    }
  }
  const display = `:${number}`;
  const child = spawn('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await until(
    async () => {
      await run('xdpyinfo', ['-display', display]);
      return true;
    },
    { timeout: 10000, message: `Xvfb on ${display}` },
  );
  return {
    display,
    async stop() {
      child.kill('SIGTERM');
      await exited;
    },
  };
}
