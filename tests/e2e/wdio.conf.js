// WebdriverIO against WebKitWebDriver driving the program's test build. One program per spec
// file: each worker opens its own session, and WebKitWebDriver starts the binary for it.
// Started by run.sh, which sets up the environment these settings read.
import { env } from './support/env.js';
import { startWatcher, stopWatcher } from './support/watcher.js';

export const config = {
  runner: 'local',
  hostname: '127.0.0.1',
  port: env.driverPort,
  path: '/',
  specs: ['./specs/**/*.e2e.js'],
  maxInstances: 1,
  capabilities: [
    {
      // WebKitWebDriver speaks classic WebDriver only.
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary: env.binary, args: ['--automation'] },
      timeouts: { script: 20000, pageLoad: 20000, implicit: 0 },
    },
  ],
  logLevel: 'warn',
  outputDir: undefined,
  bail: 0,
  waitforTimeout: 10000,
  waitforInterval: 50,
  connectionRetryTimeout: 30000,
  connectionRetryCount: 1,
  framework: 'mocha',
  reporters: ['spec'],
  mochaOpts: { ui: 'bdd', timeout: 60000 },
  // The watcher is up before the program starts, so the tray registers at once.
  async beforeSession() {
    await startWatcher();
  },
  async afterSession() {
    await stopWatcher();
  },
};
