// The addresses the stand-in URL opener was started with, in order.
import { existsSync, readFileSync } from 'node:fs';
import { env } from './env.js';
import { until } from './wait.js';

export const openerCalls = () =>
  existsSync(env.openerLog) ? readFileSync(env.openerLog, 'utf8').split('\n').filter(Boolean) : [];

// Waits for the opener to be started `count` more times than `before` calls; answers those calls.
export async function newOpenerCalls(before, count = 1) {
  await until(() => openerCalls().length >= before + count, { message: `${count} more start(s) of the URL opener` });
  return openerCalls().slice(before);
}
