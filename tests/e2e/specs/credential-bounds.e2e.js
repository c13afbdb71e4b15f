// The credential commands against a Secret Service that asks the user first and never hears back,
// that does not answer, or that goes away: every command is answered within the store's bounds
// (this file's program has them shortened in wdio.conf), with one line on standard error saying
// why; and once a working Secret Service is back, a sign-in is stored and the next start restores it.
import { expect } from '@wdio/globals';
import { readFileSync } from 'node:fs';
import { BUNDLE_ID, env } from '../support/env.js';
import { waitForPage } from '../support/bridge.js';
import { keyringEntries, startKeyring, stopKeyring } from '../support/keyring.js';
import { restartProgram, signInThroughPage, waitForView } from '../support/page.js';
import { StandInSecretService } from '../support/secret-service.js';
import { serviceRequests } from '../support/service.js';
import { until } from '../support/wait.js';

const ENTRY = { service: BUNDLE_ID, account: 'session' };
// As wdio.conf gives this file's program.
const CALL_MS = 4000;
const PROMPT_MS = 10000;
const COMMANDS = [
  ['get_session_token', {}],
  ['set_session_token', { token: 'kept-for-this-run' }],
  ['delete_session_token', {}],
];

// Starts a command in the page; its answer is kept with the page's clock at the start and the end.
async function startTimed(cmd, args = {}) {
  return browser.execute((cmd, args) => {
    const calls = (window.__e2eTimed ??= []);
    const call = { started: Date.now() };
    calls.push(call);
    window.__TIDVARA_BRIDGE__.invoke(cmd, args).then(
      (value) => Object.assign(call, { ok: value ?? null, at: Date.now() }),
      (error) => Object.assign(call, { err: error ?? null, at: Date.now() }),
    );
    return calls.length - 1;
  }, cmd, args);
}

async function timedAnswer(handle, { timeout = 10000 } = {}) {
  let call = null;
  await browser.waitUntil(async () => (call = await browser.execute((handle) => window.__e2eTimed[handle], handle))?.at, {
    timeout,
    timeoutMsg: `no answer to timed call ${handle} within ${timeout} ms`,
  });
  return call;
}

const storeLinesSince = (offset) =>
  readFileSync(env.driverLog, 'utf8').slice(offset).split('\n').filter((line) => line.startsWith('credential store: '));

describe('a Secret Service that asks first', () => {
  let standIn = null;

  before(async () => {
    await waitForPage();
    await stopKeyring();
  });

  afterEach(() => {
    standIn?.stop();
    standIn = null;
  });

  after(async () => {
    await startKeyring();
  });

  it('answers every command within 1 s when the service goes away while its prompts are open', async () => {
    standIn = await StandInSecretService.start();
    const logged = readFileSync(env.driverLog, 'utf8').length;
    const handles = [];
    for (const [cmd, args] of COMMANDS) handles.push(await startTimed(cmd, args));
    await until(() => standIn.calls.filter((call) => call.member === 'Prompt').length === COMMANDS.length, {
      message: 'a prompt for each command',
    });
    const gone = Date.now();
    standIn.stop();
    standIn = null;
    for (const handle of handles) {
      const answer = await timedAnswer(handle);
      expect(answer.err).toBe('the Secret Service left the session bus');
      expect(answer.at - gone).toBeLessThan(1000);
    }
    await until(() => storeLinesSince(logged).length >= COMMANDS.length, { message: 'the store\'s lines' });
    expect(storeLinesSince(logged)).toEqual(
      COMMANDS.map(([cmd]) => `credential store: ${cmd}: the Secret Service left the session bus`),
    );
  });

  it('dismisses a prompt left unanswered for its bound, and answers the command', async () => {
    standIn = await StandInSecretService.start();
    const handle = await startTimed('get_session_token');
    const prompted = await standIn.waitForCall('Prompt');
    const answer = await timedAnswer(handle, { timeout: PROMPT_MS + 10000 });
    expect(answer.err).toBe('the credential store\'s prompt was not answered within 10 s and is dismissed');
    // The prompt's bound, not the call's, is what the command waited.
    expect(answer.at - prompted.at).toBeGreaterThan(PROMPT_MS - 500);
    await standIn.waitForCall('Dismiss');
  });

  it('answers a command whose call the service never answers within the call bound', async () => {
    standIn = await StandInSecretService.start({ silent: ['SearchItems'] });
    const answer = await timedAnswer(await startTimed('get_session_token'), { timeout: CALL_MS + 10000 });
    expect(answer.err).toBe('the credential store did not answer within 4 s');
    expect(answer.at - answer.started).toBeGreaterThan(CALL_MS - 500);
  });

  it('stores a sign-in once a working Secret Service is back, and the next start restores it', async () => {
    // The page's write of this sign-in waits on the stand-in's prompt until the stand-in goes.
    standIn = await StandInSecretService.start();
    const since = standIn.calls.length;
    await signInThroughPage();
    await standIn.waitForCall('Prompt', { since });
    standIn.stop();
    standIn = null;
    await startKeyring();

    await $('#app > div > header > button[title="Logga ut"]').click();
    await signInThroughPage();
    const [stored] = await until(async () => {
      const entries = await keyringEntries(ENTRY);
      return entries.length ? entries : null;
    }, { message: 'the second sign-in\'s token in the keyring' });

    const requestsBefore = (await serviceRequests()).length;
    await restartProgram();
    await waitForView('frame');
    const logins = (await serviceRequests()).slice(requestsBefore)
      .filter((request) => request.method === 'POST' && request.path.endsWith('/login'));
    expect(logins).toEqual([]);
    expect((await keyringEntries(ENTRY)).map((entry) => entry.secret)).toEqual([stored.secret]);
  });
});
