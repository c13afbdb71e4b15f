// The credential commands on the real Secret Service of the run's session bus.
import { expect } from '@wdio/globals';
import { readFileSync } from 'node:fs';
import { BUNDLE_ID, env } from '../support/env.js';
import { invoke, waitForPage } from '../support/bridge.js';
import { keyringEntries, startKeyring, stopKeyring } from '../support/keyring.js';
import { signIn } from '../support/service.js';

const ENTRY = { service: BUNDLE_ID, account: 'session' };

describe('credential commands', () => {
  before(async () => {
    await waitForPage();
  });

  it('answers null while no token is stored', async () => {
    expect(await keyringEntries(ENTRY)).toEqual([]);
    expect(await invoke('get_session_token')).toEqual({ ok: null });
  });

  it('stores, reads, replaces and deletes the token in the keyring', async () => {
    expect(await invoke('set_session_token', { token: 'first-token' })).toEqual({ ok: null });
    expect((await keyringEntries(ENTRY)).map((entry) => entry.secret)).toEqual(['first-token']);
    expect(await invoke('get_session_token')).toEqual({ ok: 'first-token' });

    expect(await invoke('set_session_token', { token: 'second-token' })).toEqual({ ok: null });
    expect((await keyringEntries(ENTRY)).map((entry) => entry.secret)).toEqual(['second-token']);
    expect(await invoke('get_session_token')).toEqual({ ok: 'second-token' });

    expect(await invoke('delete_session_token')).toEqual({ ok: null });
    expect(await keyringEntries(ENTRY)).toEqual([]);
    expect(await invoke('get_session_token')).toEqual({ ok: null });
    // Deleting what is not there is no failure.
    expect(await invoke('delete_session_token')).toEqual({ ok: null });
  });

  it('keeps a real session token only in the keyring', async () => {
    const { token } = await signIn();
    expect(await invoke('get_session_token')).toEqual({ ok: token });
    const [entry] = await keyringEntries(ENTRY);
    expect(entry.secret).toBe(token);
    // The program's own output (through the driver) never carries it.
    expect(readFileSync(env.driverLog, 'utf8')).not.toContain(token);
    expect(await invoke('delete_session_token')).toEqual({ ok: null });
  });

  for (const [args, error] of [
    [{}, 'invalid args `token` for command `set_session_token`: command set_session_token missing required key token'],
    [{ token: 42 }, /^invalid args `token` for command `set_session_token`: invalid type: .*, expected a string$/],
  ]) {
    it(`rejects set_session_token ${JSON.stringify(args)}`, async () => {
      const result = await invoke('set_session_token', args);
      if (typeof error === 'string') expect(result).toEqual({ err: error });
      else expect(result.err).toMatch(error);
    });
  }

  // Sent to the store, a token this large would close the bus connection, and GDBus would end
  // the program with it.
  it('refuses a 64 MiB token and goes on answering', async () => {
    expect(await invoke('set_session_token', { token: 'kept-token' })).toEqual({ ok: null });
    const result = await browser.executeAsync((done) => {
      window.__TIDVARA_BRIDGE__
        .invoke('set_session_token', { token: 'x'.repeat(64 * 1024 * 1024) })
        .then((value) => done({ ok: value ?? null }), (error) => done({ err: error ?? null }));
    });
    expect(result).toEqual({ err: 'the session token is larger than the credential store takes (64 KiB)' });
    expect(await invoke('get_app_version')).toEqual({ ok: '0.1.0' });
    expect(await invoke('get_session_token')).toEqual({ ok: 'kept-token' });
    expect(await invoke('delete_session_token')).toEqual({ ok: null });
  });

  describe('without a Secret Service', () => {
    before(async () => {
      await stopKeyring();
    });
    after(async () => {
      await startKeyring();
    });

    for (const [cmd, args] of [
      ['get_session_token', {}],
      ['set_session_token', { token: 'lost-token' }],
      ['delete_session_token', {}],
    ]) {
      it(`${cmd} rejects with the store's error text`, async () => {
        const result = await invoke(cmd, args);
        expect(result).toEqual({ err: expect.any(String) });
        expect(result.err).not.toBe('');
        expect(result.err).not.toContain('lost-token');
      });
    }
  });
});
