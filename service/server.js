#!/usr/bin/env node
// Command line of the local service; also re-exports startService so a
// harness can import this file without starting anything.
import { realpathSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { DEFAULT_ALLOWED_ORIGINS, DEFAULT_DEMO, startService } from './src/app.js';

export { startService, buildApp, openDatabase, createUser, createProject, faultTable } from './src/app.js';

const USAGE = `usage: node service/server.js [--host 127.0.0.1] [--port 8787] [--db <file>|:memory:]
                         [--storage <dir>] [--tls-cert <pem> --tls-key <pem>]
                         [--allowed-origin <origin>]... [--demo-email <e-mail>] [--demo-password <password>]
The demo account also reads TIDVARA_DEMO_EMAIL and TIDVARA_DEMO_PASSWORD.`;

export function parseCommandLine(argv, env) {
  const { values } = parseArgs({
    args: argv,
    strict: true,
    options: {
      host: { type: 'string', default: '127.0.0.1' },
      port: { type: 'string', default: '8787' },
      db: { type: 'string', default: ':memory:' },
      storage: { type: 'string' },
      'tls-cert': { type: 'string' },
      'tls-key': { type: 'string' },
      'allowed-origin': { type: 'string', multiple: true },
      'demo-email': { type: 'string' },
      'demo-password': { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) return { help: true };
  const port = Number(values.port);
  if (!/^\d+$/.test(values.port) || port > 65535) throw new Error(`invalid --port: ${values.port}`);
  if (Boolean(values['tls-cert']) !== Boolean(values['tls-key'])) throw new Error('--tls-cert and --tls-key go together');
  return {
    host: values.host,
    port,
    dbPath: values.db,
    storageDir: values.storage,
    tls: values['tls-cert'] ? { cert: values['tls-cert'], key: values['tls-key'] } : undefined,
    allowedOrigins: values['allowed-origin'] ?? DEFAULT_ALLOWED_ORIGINS,
    demo: {
      email: values['demo-email'] || env.TIDVARA_DEMO_EMAIL || DEFAULT_DEMO.email,
      password: values['demo-password'] || env.TIDVARA_DEMO_PASSWORD || DEFAULT_DEMO.password,
    },
  };
}

async function main() {
  let options;
  try {
    options = parseCommandLine(process.argv.slice(2), process.env);
  } catch (err) {
    console.error(`${err.message}\n${USAGE}`);
    process.exit(2);
  }
  if (options.help) {
    console.log(USAGE);
    return;
  }
  let service;
  try {
    service = await startService(options);
  } catch (err) {
    console.error(`could not start: ${err.message}`);
    process.exit(1);
  }
  console.log(`listening on ${service.url}`);
  const stop = () => service.close().then(() => process.exit(0));
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

const invoked = process.argv[1] && pathToFileURL(realpathSync(process.argv[1])).href === import.meta.url;
if (invoked) await main();
