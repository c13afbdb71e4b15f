// The run's session bus ended and started again on its address, with the keyring and the test
// watcher on the new one, as after a restart of the desktop's bus. Whatever else was on the old
// bus (the test portal) is the caller's to start again.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { env } from './env.js';
import { startKeyring } from './keyring.js';
import { until } from './wait.js';
import { startWatcher, stopWatcher } from './watcher.js';

const BUS_CONFIG = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../session-bus.conf');
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

export async function restartBus() {
  const pidFile = path.join(env.tmp, 'bus.pid');
  const old = Number(readFileSync(pidFile, 'utf8'));
  await stopWatcher();
  process.kill(old, 'SIGTERM');
  await until(() => !alive(old), { message: 'the session bus to end' });
  const daemon = spawn('dbus-daemon', [`--config-file=${BUS_CONFIG}`, `--address=${process.env.DBUS_SESSION_BUS_ADDRESS}`,
    '--fork', '--print-pid'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let printed = '';
  daemon.stdout.on('data', (chunk) => (printed += chunk));
  await new Promise((resolve) => daemon.once('exit', resolve));
  writeFileSync(pidFile, printed);
  await startKeyring();
  await startWatcher();
}
