import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { once } from 'node:events';
import { faultTable, startService } from '../server.js';
import { call, login, start } from '../testlib/helpers.js';

const SERVER = fileURLToPath(new URL('../server.js', import.meta.url));

let tmp;
before(() => {
  tmp = mkdtempSync(path.join(os.tmpdir(), 'tidvara-server-'));
});
after(() => rmSync(tmp, { recursive: true, force: true }));

function preflight(service, origin, method = 'PATCH') {
  return fetch(`${service.url}/api/tasks/1`, {
    method: 'OPTIONS',
    headers: { Origin: origin, 'Access-Control-Request-Method': method, 'Access-Control-Request-Headers': 'authorization,content-type,accept' },
  });
}

describe('CORS', () => {
  let service;
  before(async () => {
    service = await start();
  });
  after(() => service.close());

  it('answers a preflight from the program origin', async () => {
    const res = await preflight(service, 'tidvara://localhost');
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), 'tidvara://localhost');
    const methods = res.headers.get('access-control-allow-methods').split(/,\s*/);
    for (const m of ['GET', 'POST', 'PATCH', 'DELETE', 'OPTIONS']) assert.ok(methods.includes(m), m);
    const headers = res.headers.get('access-control-allow-headers').toLowerCase().split(/,\s*/);
    for (const h of ['authorization', 'content-type', 'accept']) assert.ok(headers.includes(h), h);
  });

  it('allows the program origin on answers, failures included', async () => {
    const res = await fetch(`${service.url}/api/user`, { headers: { Origin: 'tidvara://localhost' } });
    assert.equal(res.status, 401);
    assert.equal(res.headers.get('access-control-allow-origin'), 'tidvara://localhost');
  });

  it('grants nothing to another origin', async () => {
    for (const origin of ['https://evil.example', 'tidvara://localhost.evil', 'http://localhost']) {
      const res = await preflight(service, origin);
      assert.equal(res.headers.get('access-control-allow-origin'), null, origin);
    }
  });

  it('takes the allowed origins as an option', async () => {
    const other = await start({ allowedOrigins: ['http://localhost:5173'] });
    try {
      assert.equal((await preflight(other, 'http://localhost:5173')).headers.get('access-control-allow-origin'), 'http://localhost:5173');
      assert.equal((await preflight(other, 'tidvara://localhost')).headers.get('access-control-allow-origin'), null);
    } finally {
      await other.close();
    }
  });
});

describe('listening', () => {
  for (const host of ['0.0.0.0', '::', '192.168.1.10', 'example.com']) {
    it(`refuses the non-loopback host ${host}`, async () => {
      await assert.rejects(startService({ host, port: 0 }), /loopback/);
    });
  }

  it('serves HTTPS with the given certificate', async () => {
    const cert = path.join(tmp, 'cert.pem');
    const key = path.join(tmp, 'key.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
    const service = await start({ tls: { cert: readFileSync(cert, 'utf8'), key } });
    try {
      assert.match(service.url, /^https:\/\/127\.0\.0\.1:\d+$/);
      const get = (options) =>
        new Promise((resolve, reject) => {
          https.get(`${service.url}/api/user`, options, (res) => {
            res.resume();
            resolve(res.statusCode);
          }).on('error', reject);
        });
      assert.equal(await get({ ca: readFileSync(cert) }), 401);
      await assert.rejects(get({}), /self-signed|certificate/i);
    } finally {
      await service.close();
    }
  });
});

describe('command line', () => {
  async function run(args, env = {}) {
    const child = spawn(process.execPath, [SERVER, ...args], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (err += c));
    const exited = once(child, 'exit');
    const listening = new Promise((resolve) => {
      child.stdout.on('data', () => {
        const m = /^listening on (\S+)\n/.exec(out);
        if (m) resolve(m[1]);
      });
    });
    const url = await Promise.race([listening, exited.then(() => null)]);
    return { child, url, output: () => out + err, exited };
  }

  it('refuses a non-loopback --host', async () => {
    const { url, exited, output } = await run(['--host', '0.0.0.0', '--port', '0']);
    assert.equal(url, null);
    const [code] = await exited;
    assert.notEqual(code, 0);
    assert.match(output(), /loopback/);
  });

  it('seeds the demo account from the environment once, and never prints the password', async () => {
    const db = path.join(tmp, 'service.sqlite');
    const args = ['--host', '127.0.0.1', '--port', '0', '--db', db, '--storage', path.join(tmp, 'storage')];
    const first = await run(args, { TIDVARA_DEMO_EMAIL: 'cli@example.test', TIDVARA_DEMO_PASSWORD: 'env-pass-77' });
    assert.match(first.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    const service = { url: first.url };
    const token = await login(service, { email: 'cli@example.test', password: 'env-pass-77' });
    await call(service, 'POST', '/tasks', { token, body: { title: 'survives a restart' } });
    first.child.kill('SIGTERM');
    await first.exited;
    assert.equal(first.output().trim().split('\n').length, 1);
    assert.ok(!first.output().includes('env-pass-77'));

    const second = await run([...args, '--demo-email', 'new@example.test', '--demo-password', 'other-pass']);
    try {
      const again = { url: second.url };
      const t = await login(again, { email: 'cli@example.test', password: 'env-pass-77' });
      const titles = (await call(again, 'GET', '/tasks', { token: t })).body.map((x) => x.title);
      assert.ok(titles.includes('survives a restart'));
      const res = await call(again, 'POST', '/login', { body: { email: 'new@example.test', password: 'other-pass', device_name: 'd' } });
      assert.equal(res.status, 422);
    } finally {
      second.child.kill('SIGTERM');
      await second.exited;
    }
  });
});

describe('planned faults', () => {
  let service;
  let faults;
  before(async () => {
    faults = faultTable();
    service = await start({ faults });
  });
  after(() => service.close());

  it('answer their status for their method and path as often as planned, then the service answers again', async () => {
    const token = await login(service);
    const project = (await call(service, 'GET', '/projects', { token })).body[0].id;
    const entry = { project_id: project, date: '2025-05-02', minutes: 5 };
    faults.plan({ method: 'post', path: '/api/time-logs', status: 500, times: 2 });
    const answers = [];
    for (let i = 0; i < 3; i++) answers.push((await call(service, 'POST', '/time-logs', { token, body: entry })).status);
    assert.deepEqual(answers, [500, 500, 201]);
    faults.plan({ method: 'POST', path: '/api/time-logs' });
    // Another method on the same path is not the planned request.
    assert.equal((await call(service, 'GET', '/time-logs?from=2025-05-02', { token })).status, 200);
    const failed = await call(service, 'POST', '/time-logs', { token, body: entry });
    assert.deepEqual([failed.status, failed.body], [500, { message: 'Server Error' }]);
    const listed = (await call(service, 'GET', '/time-logs?from=2025-05-02&to=2025-05-02', { token })).body;
    assert.equal(listed.filter((r) => r.minutes === 5).length, 1);
    faults.plan({ method: 'POST', path: '/api/time-logs' });
    faults.clear();
    assert.equal((await call(service, 'POST', '/time-logs', { token, body: entry })).status, 201);
  });

  it('refuse a plan without a method and path or with a status that is not a failure', () => {
    assert.throws(() => faults.plan({ path: '/api/x' }), TypeError);
    assert.throws(() => faults.plan({ method: 'GET', path: '/api/x', status: 200 }), TypeError);
  });
});
