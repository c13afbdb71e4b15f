// The Secret Service of the run's session bus, read directly (not through the program): the
// entries the credential commands leave in the keyring, stopping and starting the keyring, and
// locking it and typing its password into gcr-prompter's window as a user would.
import { spawn } from 'node:child_process';
import { Variant, call, connect, getProperty, nameHasOwner, nameOwnerPid } from './dbus.js';
import { env } from './env.js';
import { until } from './wait.js';
import { waitForWindow, xdotool } from './x11.js';

const SECRETS = 'org.freedesktop.secrets';
const SERVICE_PATH = '/org/freedesktop/secrets';
const SERVICE_IFACE = 'org.freedesktop.Secret.Service';
const ITEM_IFACE = 'org.freedesktop.Secret.Item';
const LOGIN = '/org/freedesktop/secrets/collection/login';

async function withBus(work) {
  const bus = await connect();
  try {
    return await work(bus);
  } finally {
    bus.disconnect();
  }
}

// The entries whose attributes include `attributes`: [{path, label, attributes, secret}].
export async function keyringEntries(attributes) {
  return withBus(async (bus) => {
    const [, session] = await call(bus, SECRETS, SERVICE_PATH, SERVICE_IFACE, 'OpenSession', 'sv', [
      'plain',
      new Variant('s', ''),
    ]);
    const [unlocked, locked] = await call(bus, SECRETS, SERVICE_PATH, SERVICE_IFACE, 'SearchItems', 'a{ss}', [
      attributes,
    ]);
    if (locked.length) throw new Error(`${locked.length} matching keyring entries are locked`);
    const entries = [];
    for (const path of unlocked) {
      const [, , value] = (await call(bus, SECRETS, path, ITEM_IFACE, 'GetSecret', 'o', [session]))[0];
      entries.push({
        path,
        label: await getProperty(bus, SECRETS, path, ITEM_IFACE, 'Label'),
        attributes: await getProperty(bus, SECRETS, path, ITEM_IFACE, 'Attributes'),
        secret: Buffer.from(value).toString('utf8'),
      });
    }
    await call(bus, SECRETS, session, 'org.freedesktop.Secret.Session', 'Close');
    return entries;
  });
}

export async function deleteKeyringEntries(attributes) {
  return withBus(async (bus) => {
    const [unlocked] = await call(bus, SECRETS, SERVICE_PATH, SERVICE_IFACE, 'SearchItems', 'a{ss}', [attributes]);
    for (const path of unlocked) await call(bus, SECRETS, path, ITEM_IFACE, 'Delete');
    return unlocked.length;
  });
}

export async function keyringRunning() {
  return withBus((bus) => nameHasOwner(bus, SECRETS));
}

export async function stopKeyring() {
  await withBus(async (bus) => {
    if (!(await nameHasOwner(bus, SECRETS))) return;
    process.kill(await nameOwnerPid(bus, SECRETS), 'SIGTERM');
    await until(async () => !(await nameHasOwner(bus, SECRETS)), { message: 'the keyring to stop' });
  });
}

// Starts the keyring again as run.sh did: same HOME, same password, so the login keyring unlocks.
export async function startKeyring() {
  const child = spawn('gnome-keyring-daemon', ['--replace', '--unlock', '--components=secrets', '-d'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  child.stdin.end(env.keyringPassword);
  await new Promise((resolve) => child.once('exit', resolve));
  await until(keyringRunning, { message: 'the keyring to start' });
}

// The login keyring locked, as after a login that did not unlock it: the next read asks for its
// password through gcr-prompter, which the bus starts for the keyring.
export async function lockKeyring() {
  await withBus((bus) => call(bus, SECRETS, SERVICE_PATH, SERVICE_IFACE, 'Lock', 'ao', [[LOGIN]]));
}

// Types the keyring's password into gcr-prompter's window `after` ms after it shows, and confirms.
export async function answerKeyringPrompt({ after = 0, password = env.keyringPassword } = {}) {
  const window = String(await waitForWindow({ name: '^Unlock Login Keyring$', timeout: 20000 }));
  await new Promise((resolve) => setTimeout(resolve, after));
  await xdotool(['windowfocus', '--sync', window]);
  await xdotool(['type', '--window', window, password]);
  await xdotool(['key', '--window', window, 'Return']);
}
