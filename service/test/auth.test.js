import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO, call, login, start } from '../testlib/helpers.js';

describe('sign-in', () => {
  let service;
  before(async () => {
    service = await start({ demo: { email: 'ann@example.test', password: 's3cret pass' } });
  });
  after(() => service.close());

  it('answers a token and the user for the demo settings', async () => {
    const res = await call(service, 'POST', '/login', {
      body: { email: 'ANN@example.test', password: 's3cret pass', device_name: 'Tidvara Desktop' },
    });
    assert.equal(res.status, 200);
    assert.match(res.body.token, /^[\w-]{40,}$/);
    assert.deepEqual(
      { ...res.body.user, created_at: undefined, updated_at: undefined },
      { id: 1, name: 'Demo User', email: 'ann@example.test', timer_round_to_minutes: 1, default_mileage_rate: 25, created_at: undefined, updated_at: undefined },
    );
    const me = await call(service, 'GET', '/user', { token: res.body.token });
    assert.equal(me.status, 200);
    assert.equal(me.body.email, 'ann@example.test');
  });

  it('stores the password as a scrypt hash and the token hashed', async () => {
    const token = await login(service, { email: 'ann@example.test', password: 's3cret pass' });
    const { password_hash: hash } = service.db.prepare('SELECT password_hash FROM users').get();
    assert.match(hash, /^scrypt\$/);
    assert.ok(!hash.includes('s3cret'));
    const stored = service.db.prepare('SELECT token_hash FROM access_tokens').all().map((r) => r.token_hash);
    assert.ok(stored.length > 0 && !stored.includes(token));
  });

  const refused = [
    ['wrong password', { email: 'ann@example.test', password: 'demo1234', device_name: 'd' }, ['email']],
    ['unknown e-mail', { email: DEMO.email, password: 's3cret pass', device_name: 'd' }, ['email']],
    ['the password with an added space', { email: 'ann@example.test', password: ' s3cret pass', device_name: 'd' }, ['email']],
    ['missing fields', {}, ['email', 'password', 'device_name']],
    ['empty e-mail', { email: '  ', password: 'x', device_name: 'd' }, ['email']],
    ['non-text password', { email: 'ann@example.test', password: 1234, device_name: 'd' }, ['password']],
  ];
  for (const [name, body, fields] of refused) {
    it(`refuses ${name} with 422`, async () => {
      const res = await call(service, 'POST', '/login', { body });
      assert.equal(res.status, 422);
      assert.equal(typeof res.body.message, 'string');
      assert.ok(res.body.message.length > 0);
      assert.deepEqual(Object.keys(res.body.errors), fields);
      for (const f of fields) assert.equal(typeof res.body.errors[f][0], 'string');
    });
  }
});

describe('bearer tokens', () => {
  let service;
  let revoked;
  before(async () => {
    service = await start();
    revoked = await login(service);
    const out = await call(service, 'POST', '/logout', { token: revoked });
    assert.equal(out.status, 204);
  });
  after(() => service.close());

  const endpoints = [
    ['GET', '/user'],
    ['POST', '/logout'],
    ['GET', '/projects'],
    ['GET', '/time-logs?from=2020-01-01&to=2030-01-01'],
    ['POST', '/time-logs'],
    ['PATCH', '/time-logs/1'],
    ['DELETE', '/time-logs/1'],
    ['GET', '/tasks?completed=false'],
    ['PATCH', '/tasks/1/toggle'],
    ['GET', '/expenses'],
    ['POST', '/expenses/1/receipt'],
    ['DELETE', '/expenses/1/receipt'],
    ['GET', '/mileage-logs'],
    ['DELETE', '/mileage-logs/1'],
  ];
  const tokens = [
    ['no token', undefined],
    ['an unknown token', 'not-a-token'],
    ['a revoked token', () => revoked],
  ];
  for (const [label, token] of tokens) {
    it(`answers 401 for ${label} on every endpoint but /login`, async () => {
      for (const [method, path] of endpoints) {
        const res = await call(service, method, path, { token: typeof token === 'function' ? token() : token });
        assert.equal(res.status, 401, `${method} ${path}`);
        assert.deepEqual(res.body, { message: 'Unauthenticated.' });
      }
    });
  }

  it('revokes only the token it was called with', async () => {
    const a = await login(service);
    const b = await login(service);
    assert.notEqual(a, b);
    await call(service, 'POST', '/logout', { token: a });
    assert.equal((await call(service, 'GET', '/user', { token: a })).status, 401);
    assert.equal((await call(service, 'GET', '/user', { token: b })).status, 200);
  });

  it('keeps a revoked token from touching records', async () => {
    const before = service.db.prepare('SELECT COUNT(*) AS n FROM time_logs').get().n;
    await call(service, 'DELETE', '/time-logs/1', { token: revoked });
    assert.equal(service.db.prepare('SELECT COUNT(*) AS n FROM time_logs').get().n, before);
  });
});
