// The shell's HTTP client as the page uses it (fetch, fetch_send, fetch_read_body) against the
// local service and the harness's echo servers over TLS; the permission set's refusals.
import { expect } from '@wdio/globals';
import { API_URL, ECHO_URL, UNTRUSTED_URL } from '../support/env.js';
import { invoke, shellFetch, waitForPage } from '../support/bridge.js';
import { login, serviceRecords } from '../support/service.js';

describe('HTTP through the shell', () => {
  before(async () => {
    await waitForPage();
  });

  it('reaches the service: 401 without a token', async () => {
    const response = await shellFetch(`${API_URL}/user`, { headers: { Accept: 'application/json' } });
    expect(response.status).toBe(401);
    expect(response.url).toBe(`${API_URL}/user`);
    expect(response.headers['content-type']).toMatch(/^application\/json/);
    expect(JSON.parse(response.body)).toEqual({ message: 'Unauthenticated.' });
  });

  it('reaches the service: 200 and the user with a token', async () => {
    const { token, user } = await login();
    const response = await shellFetch(`${API_URL}/user`, {
      headers: { Accept: 'application/json', Authorization: `Bearer ${token}` },
    });
    expect(response.status).toBe(200);
    expect(JSON.parse(response.body)).toEqual(user);
  });

  it('reads the same records as the service holds', async () => {
    const { token } = await login();
    const response = await shellFetch(`${API_URL}/projects`, {
      headers: { Accept: 'application/json', Authorization: `Bearer ${token}` },
    });
    expect(response.status).toBe(200);
    const projects = await serviceRecords('/projects', token);
    expect(projects.length).toBeGreaterThan(0);
    expect(JSON.parse(response.body)).toEqual(projects);
  });

  it('sends method, headers and body, and answers status text and headers', async () => {
    const response = await shellFetch(`${ECHO_URL}/echo?q=1`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tidvara-Test': 'e2e-1' },
      body: JSON.stringify({ minutes: 15, note: 'kör' }),
    });
    expect([response.status, response.statusText]).toEqual([200, 'OK']);
    expect(response.headers['x-echo']).toBe('yes');
    const seen = JSON.parse(response.body);
    expect(seen.method).toBe('POST');
    expect(seen.path).toBe('/echo?q=1');
    expect(seen.headers['content-type']).toBe('application/json');
    expect(seen.headers['x-tidvara-test']).toBe('e2e-1');
    expect(JSON.parse(seen.body)).toEqual({ minutes: 15, note: 'kör' });
  });

  it('refuses a server whose certificate no trusted authority signed', async () => {
    await expect(shellFetch(`${UNTRUSTED_URL}/echo`)).rejects.toThrow(/^plugin:http\|fetch_send: /);
  });

  for (const url of [
    'https://example.com/',
    'http://tidvara.se/api/user',
    'https://tidvara.se:8443/api/user',
    'https://eviltidvara.se/api/user',
    'https://localhost/',
  ]) {
    it(`refuses the address ${url}`, async () => {
      const result = await invoke('plugin:http|fetch', {
        clientConfig: { method: 'GET', url, headers: [], data: null },
      });
      expect(result).toEqual({ err: `url not allowed on the configured scope: ${url}` });
    });
  }

  for (const cmd of [
    'plugin:window|hide',
    'plugin:window|close',
    'plugin:window|start_dragging',
    'plugin:dialog|ask',
    'plugin:dialog|save',
    'plugin:fs|write_file',
    'plugin:fs|remove',
    'plugin:shell|execute',
    'plugin:shell|spawn',
    'plugin:global-shortcut|unregister_all',
    'plugin:Window|show',
  ]) {
    it(`refuses the command ${cmd}`, async () => {
      expect(await invoke(cmd, {})).toEqual({ err: `Command ${cmd} not allowed by ACL` });
    });
  }

  it('runs the granted window commands', async () => {
    expect(await invoke('plugin:window|show', {})).toEqual({ ok: null });
    expect(await invoke('plugin:window|set_focus', {})).toEqual({ ok: null });
  });
});
