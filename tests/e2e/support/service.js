// The local service, reached directly from the test process (not through the program).
import { API_URL, ECHO_URL, env } from './env.js';
import { invoke } from './bridge.js';

export async function api(path, { method = 'GET', token, body } = {}) {
  const headers = { accept: 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  if (body !== undefined) headers['content-type'] = 'application/json';
  const response = await fetch(`${API_URL}${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

// Signs in with the demo account at the service; answers {token, user}.
export async function login({ email, password } = env.demo) {
  const { status, body } = await api('/login', {
    method: 'POST',
    body: { email, password, device_name: 'tidvara-e2e' },
  });
  if (status !== 200) throw new Error(`login failed with ${status}: ${JSON.stringify(body)}`);
  return body;
}

// Signs in and hands the token to the program the way the page keeps it: set_session_token.
// The page has no sign-in view of its own yet.
export async function signIn(credentials) {
  const session = await login(credentials);
  const stored = await invoke('set_session_token', { token: session.token });
  if ('err' in stored) throw new Error(`set_session_token failed: ${JSON.stringify(stored.err)}`);
  return session;
}

// The records under an API path ("/projects", "/time-logs?from=...") as the service holds them.
export async function serviceRecords(path, token) {
  const { status, body } = await api(path, { token });
  if (status !== 200) throw new Error(`GET ${path} answered ${status}: ${JSON.stringify(body)}`);
  return body;
}

// The run's control of the service (see servers.js): off the network and back, answers held back
// by `ms`, and the requests it got so far: [{method, host, origin, path}].
async function control(path) {
  const response = await fetch(`${ECHO_URL}/service/${path}`);
  if (response.status !== 200) throw new Error(`service control ${path} answered ${response.status}`);
  return response.json();
}
export const takeServiceDown = () => control('down');
export const bringServiceUp = () => control('up');
export const delayService = (ms) => control(`delay?ms=${ms}`);
export const serviceRequests = () => control('requests');
