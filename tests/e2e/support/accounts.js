// Accounts of the end-to-end run beside the demo account, each with its own records so that one
// test file's entries never show up in another's lists. servers.js creates them.

// Rounds the timer's minutes up to quarters of an hour.
export const QUARTER_HOUR_ACCOUNT = {
  name: 'Kvart Användare',
  email: 'kvart@tidvara.test',
  password: 'kvart-e2e-password',
  timerRoundToMinutes: 15,
  projects: [
    { name: 'Webbplats', customer: 'Acme AB' },
    { name: 'Intern administration' },
  ],
};

// Drives the timer through the test desktop portal.
export const PORTAL_ACCOUNT = {
  name: 'Portal Användare',
  email: 'portal@tidvara.test',
  password: 'portal-e2e-password',
  timerRoundToMinutes: 15,
  projects: [{ name: 'Kundportal' }],
};

export const EXTRA_ACCOUNTS = [QUARTER_HOUR_ACCOUNT, PORTAL_ACCOUNT];
