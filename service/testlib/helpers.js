import { startService } from '../src/app.js';

export const DEMO = { email: 'demo@tidvara.test', password: 'demo1234' };

export async function start(options = {}) {
  return startService({ host: '127.0.0.1', port: 0, dbPath: ':memory:', ...options });
}

// One request against the API; gives {status, headers, body} with the body
// parsed as JSON when there is one.
export async function call(service, method, path, { token, body, headers = {} } = {}) {
  const init = { method, headers: { Accept: 'application/json', ...headers } };
  if (token) init.headers.Authorization = `Bearer ${token}`;
  if (body instanceof FormData) init.body = body;
  else if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(`${service.url}${path.startsWith('/storage/') ? '' : '/api'}${path}`, init);
  const text = await res.text();
  let parsed = text;
  try {
    parsed = text === '' ? undefined : JSON.parse(text);
  } catch {}
  return { status: res.status, headers: res.headers, body: parsed };
}

export async function login(service, { email, password } = DEMO) {
  const res = await call(service, 'POST', '/login', { body: { email, password, device_name: 'Tidvara Desktop' } });
  if (res.status !== 200) throw new Error(`login failed: ${res.status} ${JSON.stringify(res.body)}`);
  return res.body.token;
}

export function demoProjects(service) {
  return service.db.prepare('SELECT id, name FROM projects WHERE user_id = 1 ORDER BY id').all();
}
