import Fastify from 'fastify';
import cors from '@fastify/cors';
import multipart from '@fastify/multipart';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { isIP } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { bearerToken, dummyPasswordHash, hashToken, newToken, verifyPassword } from './auth.js';
import { openDatabase, seedDemo, nowStamp } from './db.js';
import { HttpError, recordRoutes } from './records.js';
import { RECEIPT_MAX_BYTES, prepareStorage, receiptCleanup, receiptRoutes, storageRoutes } from './receipts.js';
import { ValidationError, validateBody } from './validate.js';

export const DEFAULT_ALLOWED_ORIGINS = ['tidvara://localhost'];
export const DEFAULT_DEMO = { email: 'demo@tidvara.test', password: 'demo1234' };
export { openDatabase, createUser, createProject } from './db.js';
export { faultTable } from './faults.js';

export function isLoopbackHost(host) {
  if (host === 'localhost') return true;
  if (isIP(host) === 4) return host.split('.')[0] === '127';
  return host === '::1';
}

export function serializeUser(row) {
  return {
    id: row.id,
    name: row.name,
    email: row.email,
    timer_round_to_minutes: row.timer_round_to_minutes,
    default_mileage_rate: row.default_mileage_rate,
    created_at: row.created_at,
    updated_at: row.updated_at,
  };
}

const LOGIN_FIELDS = {
  email: { type: 'text', required: true },
  password: { type: 'text', required: true, trim: false },
  device_name: { type: 'text', required: true },
};

function authRoutes(app, { db }) {
  app.post('/login', async (req) => {
    const { email, password, device_name: deviceName } = validateBody(LOGIN_FIELDS, req.body, { partial: false, ctx: {} });
    const user = db.prepare('SELECT * FROM users WHERE email = ?').get(email);
    const ok = await verifyPassword(password, user ? user.password_hash : await dummyPasswordHash());
    if (!user || !ok) throw new ValidationError({ email: ['The provided credentials are incorrect.'] });
    const token = newToken();
    db.prepare('INSERT INTO access_tokens (user_id, name, token_hash, created_at) VALUES (?, ?, ?, ?)').run(
      user.id,
      deviceName,
      hashToken(token),
      nowStamp(),
    );
    return { token, user: serializeUser(user) };
  });
}

function signedInRoutes(db, storageDir) {
  const findToken = db.prepare(
    'SELECT t.id AS token_id, u.* FROM access_tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?',
  );
  return async (app) => {
    app.addHook('onRequest', async (req) => {
      const token = bearerToken(req.headers.authorization);
      const row = token ? findToken.get(hashToken(token)) : undefined;
      if (!row) throw new HttpError(401, 'Unauthenticated.');
      const { token_id: tokenId, ...user } = row;
      req.tokenId = tokenId;
      req.user = user;
    });
    app.post('/logout', async (req, reply) => {
      db.prepare('DELETE FROM access_tokens WHERE id = ?').run(req.tokenId);
      reply.code(204).send();
    });
    app.get('/user', async (req) => serializeUser(req.user));
    recordRoutes(app, { db, afterDelete: receiptCleanup(storageDir) });
    receiptRoutes(app, { db, storageDir });
  };
}

function sendError(err, req, reply) {
  if (err instanceof ValidationError) return reply.code(422).send({ message: err.message, errors: err.errors });
  const status = err.statusCode ?? 500;
  if (status >= 500) {
    // Logged without the request, so no body or header reaches the log.
    console.error(err);
    return reply.code(500).send({ message: 'Server Error' });
  }
  return reply.code(status).send({ message: err.message });
}

// The routes of the service on an open database; nothing is listening yet.
export async function buildApp({ db, storageDir, allowedOrigins = DEFAULT_ALLOWED_ORIGINS, https, logger = false, faults }) {
  const app = Fastify({ logger, ...(https ? { https } : {}) });

  // A request with a JSON type and no body (a bare toggle, say) counts as no body.
  const parseJson = app.getDefaultJsonParser('error', 'error');
  app.removeContentTypeParser('application/json');
  app.addContentTypeParser('application/json', { parseAs: 'string' }, (req, body, done) =>
    body.trim() === '' ? done(null, undefined) : parseJson(req, body, done),
  );

  await app.register(cors, {
    origin: allowedOrigins,
    methods: ['GET', 'POST', 'PATCH', 'DELETE', 'OPTIONS'],
    allowedHeaders: ['Authorization', 'Content-Type', 'Accept'],
    maxAge: 600,
  });
  await app.register(multipart, { limits: { fileSize: RECEIPT_MAX_BYTES, parts: 10 } });

  app.setErrorHandler(sendError);
  if (faults) {
    app.addHook('onRequest', async (req, reply) => {
      const status = faults.take(req.method, req.url);
      if (status) return reply.code(status).send({ message: 'Server Error' });
    });
  }
  app.setNotFoundHandler((req, reply) => reply.code(404).send({ message: 'Not found.' }));

  await app.register(async (api) => authRoutes(api, { db }), { prefix: '/api' });
  await app.register(signedInRoutes(db, storageDir), { prefix: '/api' });
  storageRoutes(app, { storageDir });
  return app;
}

function pem(value) {
  if (Buffer.isBuffer(value)) return value;
  const text = String(value);
  return text.includes('-----BEGIN') ? text : readFileSync(text);
}

// Starts the service on a loopback address. tls {cert, key}: PEM text or the
// path of a PEM file each. port 0 takes a free port. Without storageDir the
// receipts go to a temporary directory that close() removes.
export async function startService({
  host = '127.0.0.1',
  port = 0,
  dbPath = ':memory:',
  storageDir,
  tls,
  allowedOrigins = DEFAULT_ALLOWED_ORIGINS,
  demo = {},
  logger = false,
  faults,
} = {}) {
  if (!isLoopbackHost(host)) throw new Error(`refusing to listen on ${host}: only loopback addresses are allowed`);
  const ownStorage = !storageDir;
  const storage = path.resolve(storageDir ?? (await mkdtemp(path.join(os.tmpdir(), 'tidvara-storage-'))));
  let db;
  let app;
  try {
    await prepareStorage(storage);
    db = openDatabase(dbPath);
    await seedDemo(db, { email: demo.email ?? DEFAULT_DEMO.email, password: demo.password ?? DEFAULT_DEMO.password });
    const https = tls ? { cert: pem(tls.cert), key: pem(tls.key) } : undefined;
    app = await buildApp({ db, storageDir: storage, allowedOrigins, https, logger, faults });
    await app.listen({ host, port });
  } catch (err) {
    await app?.close();
    db?.close();
    if (ownStorage) await rm(storage, { recursive: true, force: true });
    throw err;
  }
  const { port: bound } = app.server.address();
  const urlHost = isIP(host) === 6 ? `[${host}]` : host;
  const url = `${tls ? 'https' : 'http'}://${urlHost}:${bound}`;
  let closed = false;
  return {
    url,
    port: bound,
    db,
    // The listening server itself, for a test harness that takes the service off the network.
    server: app.server,
    storageDir: storage,
    async close() {
      if (closed) return;
      closed = true;
      await app.close();
      db.close();
      if (ownStorage) await rm(storage, { recursive: true, force: true });
    },
  };
}
