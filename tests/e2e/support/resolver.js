// A name server that takes every question and answers none, and the wrapper that runs a program
// in a mount namespace of its own whose hosts file knows only localhost and whose name server is
// this one: every other name the program looks up hangs in the lookup.
import dgram from 'node:dgram';
import { mkdtempSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { env } from './env.js';

// The name a DNS question asks for: the labels after the 12-byte header, each led by its length.
function questionName(message) {
  const labels = [];
  for (let at = 12; at < message.length && message[at] !== 0; at += message[at] + 1) {
    labels.push(message.subarray(at + 1, at + 1 + message[at]).toString('latin1'));
  }
  return labels.join('.');
}

// Answers {questions, wrap, close()}: the names asked so far, the command to give startProgram's
// `wrap`, and the end of the server.
export async function startSilentResolver(address = '127.0.0.53') {
  const socket = dgram.createSocket('udp4');
  const questions = [];
  socket.on('message', (message) => questions.push(questionName(message)));
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(53, address, resolve);
  });
  const dir = mkdtempSync(path.join(env.tmp, 'resolver-'));
  const hosts = path.join(dir, 'hosts');
  const resolv = path.join(dir, 'resolv.conf');
  writeFileSync(hosts, '127.0.0.1 localhost\n::1 localhost\n');
  writeFileSync(resolv, `nameserver ${address}\n`);
  const script = 'mount --bind "$0" /etc/hosts && mount --bind "$1" /etc/resolv.conf && shift && exec "$@"';
  return {
    questions,
    wrap: ['unshare', '--mount', '--', 'sh', '-c', script, hosts, resolv],
    close: () => new Promise((resolve) => socket.close(resolve)),
  };
}
