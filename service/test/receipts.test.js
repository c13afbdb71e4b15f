import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createUser } from '../src/app.js';
import { call, login, start } from '../testlib/helpers.js';

let root;
let storageDir;
let service;
let token;
const SECRET = 'outside-the-storage-directory';

before(async () => {
  root = mkdtempSync(path.join(os.tmpdir(), 'tidvara-receipts-'));
  storageDir = path.join(root, 'storage');
  writeFileSync(path.join(root, 'secret.txt'), SECRET);
  service = await start({ storageDir });
  token = await login(service);
});
after(async () => {
  await service.close();
  rmSync(root, { recursive: true, force: true });
});

const form = (name, bytes, type, field = 'receipt') => {
  const data = new FormData();
  data.append(field, new Blob([bytes], { type }), name);
  return data;
};
const newExpense = async (as = token) =>
  (await call(service, 'POST', '/expenses', { token: as, body: { date: '2025-05-02', description: 'Lunch', amount: 100, is_billable: true } })).body;
const upload = (id, body, as = token) => call(service, 'POST', `/expenses/${id}/receipt`, { token: as, body });
const receiptFiles = () => readdirSync(path.join(storageDir, 'receipts'));

function rawGet(rawPath) {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(service.url);
    http
      .get({ hostname, port, path: rawPath }, (res) => {
        let body = '';
        res.on('data', (c) => (body += c));
        res.on('end', () => resolve({ status: res.statusCode, body }));
      })
      .on('error', reject);
  });
}

describe('receipt files', () => {
  it('stores an upload under a generated name and serves it from /storage/', async () => {
    const expense = await newExpense();
    const bytes = Buffer.from('%PDF-1.4 receipt bytes');
    const res = await upload(expense.id, form('../../Kvitto Mars.PDF', bytes, 'application/pdf'));
    assert.equal(res.status, 200);
    assert.equal(res.body.id, expense.id);
    assert.match(res.body.receipt_path, /^receipts\/[0-9a-f]{32}\.pdf$/);
    assert.deepEqual(readFileSync(path.join(storageDir, res.body.receipt_path)), bytes);
    assert.deepEqual(readdirSync(root).sort(), ['secret.txt', 'storage']);

    const served = await fetch(`${service.url}/storage/${res.body.receipt_path}`);
    assert.equal(served.status, 200);
    assert.equal(served.headers.get('content-type'), 'application/pdf');
    assert.equal(served.headers.get('x-content-type-options'), 'nosniff');
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), bytes);
  });

  it('takes the type from the content type when the name has no extension', async () => {
    const expense = await newExpense();
    const res = await upload(expense.id, form('scan', 'png bytes', 'image/png'));
    assert.equal(res.status, 200);
    assert.match(res.body.receipt_path, /\.png$/);
  });

  it('replaces an earlier receipt and removes its file', async () => {
    const expense = await newExpense();
    const first = (await upload(expense.id, form('a.jpg', 'one', 'image/jpeg'))).body.receipt_path;
    const second = (await upload(expense.id, form('b.webp', 'two', 'image/webp'))).body.receipt_path;
    assert.notEqual(first, second);
    assert.ok(!existsSync(path.join(storageDir, first)));
    assert.ok(existsSync(path.join(storageDir, second)));
  });

  it('deleting the receipt removes the file and empties receipt_path', async () => {
    const expense = await newExpense();
    const stored = (await upload(expense.id, form('r.gif', 'gif', 'image/gif'))).body.receipt_path;
    const res = await call(service, 'DELETE', `/expenses/${expense.id}/receipt`, { token });
    assert.equal(res.status, 204);
    assert.ok(!existsSync(path.join(storageDir, stored)));
    const listed = (await call(service, 'GET', '/expenses', { token })).body.find((e) => e.id === expense.id);
    assert.equal(listed.receipt_path, null);
    assert.equal((await fetch(`${service.url}/storage/${stored}`)).status, 404);
  });

  it('deleting the expense removes its receipt file', async () => {
    const expense = await newExpense();
    const stored = (await upload(expense.id, form('r.pdf', 'x', 'application/pdf'))).body.receipt_path;
    assert.equal((await call(service, 'DELETE', `/expenses/${expense.id}`, { token })).status, 204);
    assert.ok(!existsSync(path.join(storageDir, stored)));
  });

  const refused = [
    ['a page', () => form('r.html', '<script>alert(1)</script>', 'text/html'), 422],
    ['a script disguised by its type only', () => form('r.svg', '<svg/>', 'image/svg+xml'), 422],
    ['no part named receipt', () => form('r.pdf', 'x', 'application/pdf', 'file'), 422],
    ['a form without a file', () => { const f = new FormData(); f.append('receipt', 'text'); return f; }, 422],
    ['a JSON body', () => ({ receipt: 'x' }), 422],
    ['a file over the size limit', () => form('big.pdf', Buffer.alloc(10 * 1024 * 1024 + 1), 'application/pdf'), 413],
  ];
  for (const [name, body, status] of refused) {
    it(`refuses ${name} with ${status} and stores nothing`, async () => {
      const expense = await newExpense();
      const before = receiptFiles();
      const res = await upload(expense.id, body());
      assert.equal(res.status, status);
      assert.equal(typeof res.body.message, 'string');
      if (status === 422) assert.deepEqual(Object.keys(res.body.errors), ['receipt']);
      assert.deepEqual(receiptFiles(), before);
      const listed = (await call(service, 'GET', '/expenses', { token })).body.find((e) => e.id === expense.id);
      assert.equal(listed.receipt_path, null);
    });
  }

  it("answers 404 for an unknown expense and for another user's", async () => {
    await createUser(service.db, { name: 'Eve', email: 'eve@example.test', password: 'eve-pass' });
    const eve = await login(service, { email: 'eve@example.test', password: 'eve-pass' });
    const mine = await newExpense();
    const stored = (await upload(mine.id, form('r.pdf', 'mine', 'application/pdf'))).body.receipt_path;
    assert.equal((await upload(999999, form('r.pdf', 'x', 'application/pdf'))).status, 404);
    assert.equal((await upload(mine.id, form('r.pdf', 'x', 'application/pdf'), eve)).status, 404);
    assert.equal((await call(service, 'DELETE', `/expenses/${mine.id}/receipt`, { token: eve })).status, 404);
    assert.ok(existsSync(path.join(storageDir, stored)));
  });
});

describe('/storage/ refuses paths outside the storage directory', () => {
  before(() => symlinkSync(path.join(root, 'secret.txt'), path.join(storageDir, 'receipts', 'link.pdf')));

  const paths = [
    '/storage/../secret.txt',
    '/storage/receipts/../../secret.txt',
    '/storage/%2e%2e/secret.txt',
    '/storage/receipts/..%2F..%2Fsecret.txt',
    '/storage/%2E%2E%5Csecret.txt',
    ['an encoded absolute path', () => `/storage/${encodeURIComponent(path.join(root, 'secret.txt'))}`],
    ['an absolute path', () => `/storage/${path.join(root, 'secret.txt')}`],
    '/storage/receipts/link.pdf',
    '/storage/receipts',
    '/storage/',
    '/storage/receipts/%00.pdf',
  ];
  for (const p of paths) {
    const [label, rawPath] = Array.isArray(p) ? p : [p, () => p];
    it(`404 for ${label}`, async () => {
      const res = await rawGet(rawPath());
      assert.equal(res.status, 404);
      assert.ok(!res.body.includes(SECRET));
    });
  }
});
