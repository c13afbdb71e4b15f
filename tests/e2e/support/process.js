// Runs the program binary directly, not through WebDriver, for the tests of the process itself:
// exit codes, standard error, the cookie file at exit. Each run gets its own user directories
// unless given some, and its own X server unless given a display.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { env } from './env.js';
import { startXvfb } from './x11.js';

// A fresh HOME with its XDG directories, as environment variables.
export function freshUser(name = 'user') {
  const home = mkdtempSync(path.join(env.tmp, `${name}-`));
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  return dirs;
}

// Starts the program. Answers {pid, display, exited, output(), stop()}: `exited` resolves with
// {code, signal, stdout, stderr}; stop() ends it (SIGTERM, then SIGKILL) and its X server.
// `wrap` is a command that execs the program in its own place (same process), given first.
export async function startProgram({ args = [], env: extra = {}, display, user = freshUser('program'), wrap = [] } = {}) {
  const xvfb = display ? null : await startXvfb();
  const [command, ...rest] = [...wrap, env.binary, ...args];
  const child = spawn(command, rest, {
    env: { ...process.env, ...user, ...extra, DISPLAY: display ?? xvfb.display },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('close', (code, signal) => resolve({ code, signal, stdout, stderr }));
  });
  exited.catch(() => {});
  return {
    pid: child.pid,
    user,
    display: display ?? xvfb.display,
    exited,
    output: () => ({ stdout, stderr }),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited.catch(() => {});
        clearTimeout(timer);
      }
      await xvfb?.stop();
    },
  };
}

// The programs a test file starts beside the driven one: `start(options)` starts one (its options
// first passed through `adapt`), `stopAll()` ends every one started since the last call.
export function startedPrograms(adapt = (options) => options) {
  const programs = [];
  return {
    async start(options) {
      const program = await startProgram(adapt(options));
      programs.push(program);
      return program;
    },
    async stopAll() {
      for (const program of programs.splice(0)) await program.stop();
    },
  };
}

// Waits for the program to end by itself, at most `timeout` ms; then ends it and fails.
export async function waitForExit(program, timeout = 15000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the program did not exit within ${timeout} ms`)), timeout);
  });
  try {
    return await Promise.race([program.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The resident memory of a process (VmRSS), in bytes.
export function residentBytes(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}
