// A stand-in Secret Service owned by the test process on the run's session bus, for what the real
// keyring cannot be made to do: a prompt that never completes until it is dismissed, calls it
// never answers, and going away while a command waits on it. It holds one locked entry of the program's in one collection
// (the default), so that each of the three credential commands meets a prompt: a read and a delete
// unlock the entry, a write unlocks the collection. It records the calls it gets. Only what
// libsecret asks for those commands is served.
import { Message, Variant, connect } from './dbus.js';
import { BUNDLE_ID } from './env.js';
import { until } from './wait.js';

const NAME = 'org.freedesktop.secrets';
const ROOT = '/org/freedesktop/secrets';
const SERVICE = 'org.freedesktop.Secret.Service';
const COLLECTION = `${ROOT}/collection/standin`;
const ITEM = `${COLLECTION}/1`;
const PROMPT = 'org.freedesktop.Secret.Prompt';
const PROPERTIES = 'org.freedesktop.DBus.Properties';

export const DEFAULT_BEHAVIOUR = {
  silent: [],  // members never answered, e.g. ['SearchItems']
};

export class StandInSecretService {
  static async start(behaviour = {}) {
    const service = new StandInSecretService(await connect(), { ...DEFAULT_BEHAVIOUR, ...behaviour });
    service.bus.addMethodHandler((msg) => service.#handle(msg));
    const reply = await service.bus.requestName(NAME, 4 /* do not queue */);
    if (reply !== 1) throw new Error(`could not own ${NAME} (reply ${reply})`);
    return service;
  }

  constructor(bus, behaviour) {
    this.bus = bus;
    this.behaviour = behaviour;
    this.calls = [];  // {member, path, at}
    this.prompts = 0;
  }

  // The first call of `member` from index `since` on, once it has come.
  async waitForCall(member, { since = 0, timeout = 15000 } = {}) {
    return until(() => this.calls.slice(since).find((entry) => entry.member === member), {
      timeout,
      message: `a ${member} call at the stand-in Secret Service`,
    });
  }

  // The service goes away as a process that exits: its connection, and with it its name, ends.
  stop() {
    this.bus.disconnect();
  }

  #handle(msg) {
    if (!msg.path?.startsWith(ROOT)) return false;
    this.calls.push({ member: msg.member, path: msg.path, at: Date.now() });
    if (!this.behaviour.silent.includes(msg.member)) this.#answer(msg);
    return true;
  }

  #answer(msg) {
    const reply = (signature = '', body = []) => this.bus.send(Message.newMethodReturn(msg, signature, body));
    const fail = (name, text) => this.bus.send(Message.newError(msg, name, text));
    const prompt = () => `${ROOT}/prompt/p${++this.prompts}`;
    switch (`${msg.interface}.${msg.member}`) {
      case `${PROPERTIES}.GetAll`:
        return reply('a{sv}', [this.#properties(msg.path, msg.body[0])]);
      case `${PROPERTIES}.Get`: {
        const value = this.#properties(msg.path, msg.body[0])[msg.body[1]];
        if (!value) return fail('org.freedesktop.DBus.Error.InvalidArgs', 'no such property');
        return reply('v', [value]);
      }
      case `${SERVICE}.OpenSession`:
        if (msg.body[0] !== 'plain') return fail('org.freedesktop.DBus.Error.NotSupported', 'plain only');
        return reply('vo', [new Variant('s', ''), `${ROOT}/session/s1`]);
      case `${SERVICE}.SearchItems`: {
        const ours = msg.body[0].service === BUNDLE_ID;
        return reply('aoao', [[], ours ? [ITEM] : []]);
      }
      case `${SERVICE}.ReadAlias`:
        return reply('o', [msg.body[0] === 'default' ? COLLECTION : '/']);
      case `${SERVICE}.Unlock`:
        return reply('aoo', [[], prompt()]);
      case 'org.freedesktop.Secret.Collection.CreateItem':
        return fail('org.freedesktop.Secret.Error.IsLocked', 'the collection is locked');
      case `${PROMPT}.Prompt`:
        return reply();  // and no Completed, until it is dismissed
      case `${PROMPT}.Dismiss`:
        reply();
        return this.#completed(msg.path, true, new Variant('s', ''));
      default:
        return fail('org.freedesktop.DBus.Error.UnknownMethod', `the stand-in has no ${msg.member}`);
    }
  }

  #properties(path, iface) {
    if (path === ROOT && iface === SERVICE) return { Collections: new Variant('ao', [COLLECTION]) };
    if (path === COLLECTION) {
      return { Label: new Variant('s', 'Stand-in'), Locked: new Variant('b', true), Items: new Variant('ao', [ITEM]) };
    }
    if (path === ITEM) {
      return {
        Label: new Variant('s', 'Tidvara session token'),
        Locked: new Variant('b', true),
        Attributes: new Variant('a{ss}', { service: BUNDLE_ID, account: 'session', 'xdg:schema': BUNDLE_ID }),
        Created: new Variant('t', 0n),
        Modified: new Variant('t', 0n),
      };
    }
    return {};
  }

  #completed(path, dismissed, result) {
    this.bus.send(Message.newSignal(path, PROMPT, 'Completed', 'bv', [dismissed, result]));
  }
}
