// The servers of an end-to-end run, started by run.sh: the local service on 127.0.0.1:443 and
// a small echo server on 127.0.0.2:443 (echo.tidvara.se) that sets cookies and answers with the
// request it got (or redirects, on /redirect?status=&to=, or holds it unanswered, on /hold),
// for the tests of the shell's HTTP client, and that controls the service through its "/service/" paths; it also answers over plain
// HTTP on 127.0.0.2:80. Both speak TLS with the test CA's
// certificate. The same echo server on 127.0.0.3:443 (untrusted.tidvara.se) has a certificate
// no one trusts. Writes the ready file once all listen; stops on SIGTERM.
import { writeFileSync, readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { parseArgs } from 'node:util';
import { createProject, createUser, faultTable, startService } from '../../../service/server.js';
import { EXTRA_ACCOUNTS } from './accounts.js';

const { values } = parseArgs({
  options: {
    cert: { type: 'string' },
    key: { type: 'string' },
    'untrusted-cert': { type: 'string' },
    'untrusted-key': { type: 'string' },
    storage: { type: 'string' },
    ready: { type: 'string' },
  },
});
const tls = { cert: readFileSync(values.cert), key: readFileSync(values.key) };
const untrustedTls = { cert: readFileSync(values['untrusted-cert']), key: readFileSync(values['untrusted-key']) };

const faults = faultTable();
const service = await startService({
  host: '127.0.0.1',
  port: 443,
  dbPath: ':memory:',
  storageDir: values.storage,
  tls,
  allowedOrigins: ['tidvara://localhost'],
  demo: { email: process.env.TIDVARA_E2E_DEMO_EMAIL, password: process.env.TIDVARA_E2E_DEMO_PASSWORD },
  faults,
});
for (const { projects, ...account } of EXTRA_ACCOUNTS) {
  const userId = await createUser(service.db, account);
  for (const project of projects) createProject(service.db, userId, project);
}

// The tests plan the service's failures here: POST {method, path, status, times}, DELETE clears.
function serviceFaults(req, res, body) {
  try {
    if (req.method === 'POST') faults.plan(JSON.parse(body));
    else if (req.method === 'DELETE') faults.clear();
    else throw new TypeError(`${req.method} is not a fault operation`);
    res.writeHead(204);
    res.end();
  } catch (err) {
    res.writeHead(400, { 'content-type': 'text/plain' });
    res.end(String(err.message));
  }
}

// Control of the service for the tests, through the echo server's "/service/" paths: take it off
// the network and back, hold its answers back, and read the requests it got.
const serviceServer = service.server;
const serviceRequests = [];
let serviceDelay = 0;
const [serviceHandler] = serviceServer.listeners('request');
serviceServer.removeAllListeners('request');
serviceServer.on('request', (req, res) => {
  serviceRequests.push({
    method: req.method,
    host: req.headers.host ?? null,
    origin: req.headers.origin ?? null,
    path: req.url,
  });
  if (serviceDelay > 0) setTimeout(() => serviceHandler.call(serviceServer, req, res), serviceDelay);
  else serviceHandler.call(serviceServer, req, res);
});

async function controlService(url) {
  switch (url.pathname) {
    case '/service/down':
      if (serviceServer.listening) {
        const closed = new Promise((resolve) => serviceServer.close(resolve));
        serviceServer.closeAllConnections();
        await closed;
      }
      return { listening: false };
    case '/service/up':
      if (!serviceServer.listening) {
        await new Promise((resolve, reject) => {
          serviceServer.once('error', reject);
          serviceServer.listen(443, '127.0.0.1', resolve);
        });
      }
      return { listening: true };
    case '/service/delay':
      serviceDelay = Number(url.searchParams.get('ms') ?? 0) || 0;
      return { delay: serviceDelay };
    case '/service/requests':
      return serviceRequests;
    default:
      return null;
  }
}

// Requests to "/hold" get no answer until their client goes; "/held" counts them.
let heldRequests = 0;

function echo(req, res) {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const url = new URL(req.url, 'https://echo.tidvara.se');
    if (url.pathname === '/service-faults') return serviceFaults(req, res, Buffer.concat(chunks).toString('utf8'));
    const headers = { 'content-type': 'application/json', 'x-echo': 'yes' };
    if (url.pathname.startsWith('/service/')) {
      controlService(url).then(
        (answer) => {
          res.writeHead(answer === null ? 404 : 200, headers);
          res.end(JSON.stringify(answer ?? { message: 'Not found.' }));
        },
        (error) => {
          res.writeHead(500, headers);
          res.end(JSON.stringify({ message: String(error) }));
        },
      );
      return;
    }
    if (url.pathname === '/hold') {
      heldRequests += 1;
      return;
    }
    if (url.pathname === '/held') {
      res.writeHead(200, headers);
      res.end(JSON.stringify({ count: heldRequests }));
      return;
    }
    if (url.pathname === '/set-cookie') {
      const name = url.searchParams.get('name') ?? 'e2e';
      const value = url.searchParams.get('value') ?? '1';
      const secure = req.socket.encrypted ? '; Secure' : '';
      headers['set-cookie'] = `${name}=${value}; Path=/; Max-Age=3600${secure}; HttpOnly`;
    } else if (url.pathname === '/set-cookies') {
      // Many large cookies in one answer, sent back only to this path.
      const prefix = url.searchParams.get('prefix') ?? 'c';
      const value = 'x'.repeat(Number(url.searchParams.get('bytes') ?? 4000));
      const count = Number(url.searchParams.get('count') ?? 50);
      headers['set-cookie'] = Array.from({ length: count }, (_, i) => `${prefix}-${i}=${value}; Path=/set-cookies; Max-Age=3600`);
    } else if (url.pathname === '/redirect') {
      res.writeHead(Number(url.searchParams.get('status') ?? 302), { location: url.searchParams.get('to') ?? '/echo' });
      res.end();
      return;
    } else if (url.pathname !== '/echo') {
      res.writeHead(404, headers);
      res.end(JSON.stringify({ message: 'Not found.' }));
      return;
    }
    res.writeHead(200, headers);
    res.end(
      JSON.stringify({
        method: req.method,
        path: req.url,
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      }),
    );
  });
}
async function listen(options, host) {
  const server = https.createServer(options, echo);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(443, host, resolve);
  });
  return server;
}
const echoServers = [await listen(tls, '127.0.0.2'), await listen(untrustedTls, '127.0.0.3')];
// The same echo over plain HTTP on 127.0.0.2:80, an address outside the allow-list: where a
// redirect must not lead.
const plainEcho = http.createServer(echo);
await new Promise((resolve, reject) => {
  plainEcho.once('error', reject);
  plainEcho.listen(80, '127.0.0.2', resolve);
});
echoServers.push(plainEcho);

writeFileSync(values.ready, `${service.url}\n`);
console.log(`service on ${service.url}, echo servers on 127.0.0.2:443 and 127.0.0.3:443`);

const stop = async () => {
  for (const server of echoServers) server.close();
  await service.close();
  process.exit(0);
};
process.once('SIGTERM', stop);
process.once('SIGINT', stop);
