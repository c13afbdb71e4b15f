// What run.sh set up, for the tests.
import path from 'node:path';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through tests/e2e/run.sh`);
  return value;
}

export const env = {
  get binary() { return required('TIDVARA_E2E_BINARY'); },
  get tmp() { return required('TIDVARA_E2E_TMP'); },
  get display() { return required('DISPLAY'); },
  get xhelper() { return required('TIDVARA_E2E_XHELPER'); },
  get openerLog() { return required('TIDVARA_E2E_OPENER_LOG'); },
  get driverLog() { return required('TIDVARA_E2E_DRIVER_LOG'); },
  get driverPort() { return Number(required('TIDVARA_E2E_DRIVER_PORT')); },
  get keyringPassword() { return required('TIDVARA_E2E_KEYRING_PASSWORD'); },
  get demo() {
    return { email: required('TIDVARA_E2E_DEMO_EMAIL'), password: required('TIDVARA_E2E_DEMO_PASSWORD') };
  },
  // The program's data directory (the web view's local storage), cache directory and cookie
  // file, for the user run.sh made.
  dataDir(dataHome = required('XDG_DATA_HOME')) { return path.join(dataHome, BUNDLE_ID); },
  cacheDir(cacheHome = required('XDG_CACHE_HOME')) { return path.join(cacheHome, BUNDLE_ID); },
  cookieFile(cacheHome = required('XDG_CACHE_HOME')) { return path.join(cacheHome, BUNDLE_ID, '.cookies'); },
};

export const BUNDLE_ID = 'com.tidvara.desktop';
export const API_URL = 'https://tidvara.se/api';
export const ECHO_URL = 'https://echo.tidvara.se';
export const UNTRUSTED_URL = 'https://untrusted.tidvara.se';
