import Database from 'better-sqlite3';
import { hashPassword } from './auth.js';
import { RESOURCES, recordColumns } from './resources.js';

// The account tables; the record tables follow from their descriptions.
const ACCOUNT_SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  timer_round_to_minutes INTEGER NOT NULL DEFAULT 1,
  default_mileage_rate REAL NOT NULL DEFAULT 25,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS access_tokens (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS customers (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active'
);
`;

const SQL_TYPES = {
  project: 'INTEGER',
  integer: 'INTEGER',
  boolean: 'INTEGER',
  number: 'REAL',
  text: 'TEXT',
  date: 'TEXT',
  time: 'TEXT',
  enum: 'TEXT',
};

// A value that is required or has a default is always there; a boolean's
// default is the table's too.
function columnDefinition(name, rule) {
  let sql = `${name} ${SQL_TYPES[rule.type]}`;
  if (rule.required || rule.default !== undefined) sql += ' NOT NULL';
  if (rule.type === 'boolean' && rule.default !== undefined) sql += ` DEFAULT ${rule.default ? 1 : 0}`;
  if (rule.type === 'project') sql += ' REFERENCES projects(id)';
  return sql;
}

function recordTable(resource) {
  const columns = Object.entries(recordColumns(resource)).map(([name, rule]) => columnDefinition(name, rule));
  return `CREATE TABLE IF NOT EXISTS ${resource.table} (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  ${columns.join(',\n  ')},
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);`;
}

const SCHEMA = [ACCOUNT_SCHEMA, ...RESOURCES.map(recordTable)].join('\n');

export function nowStamp() {
  return new Date().toISOString();
}

export function openDatabase(dbPath = ':memory:') {
  const db = new Database(dbPath);
  if (dbPath !== ':memory:') db.pragma('journal_mode = WAL');
  db.pragma('foreign_keys = ON');
  db.exec(SCHEMA);
  return db;
}

export async function createUser(db, { name, email, password, timerRoundToMinutes = 1, defaultMileageRate = 25 }) {
  const hash = await hashPassword(password);
  const stamp = nowStamp();
  const info = db
    .prepare(
      `INSERT INTO users (name, email, password_hash, timer_round_to_minutes, default_mileage_rate, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(name, email, hash, timerRoundToMinutes, defaultMileageRate, stamp, stamp);
  return Number(info.lastInsertRowid);
}

export function createProject(db, userId, { name, customer = null, status = 'active' }) {
  let customerId = null;
  if (customer) {
    customerId = Number(db.prepare('INSERT INTO customers (user_id, name) VALUES (?, ?)').run(userId, customer).lastInsertRowid);
  }
  const info = db
    .prepare('INSERT INTO projects (user_id, customer_id, name, status) VALUES (?, ?, ?, ?)')
    .run(userId, customerId, name, status);
  return Number(info.lastInsertRowid);
}

function daysAgo(n) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() - n);
  return d.toISOString().slice(0, 10);
}

// Only an empty database gets the demo account, so a file database keeps
// whatever its user changed across restarts.
export async function seedDemo(db, { email, password }) {
  if (db.prepare('SELECT COUNT(*) AS n FROM users').get().n > 0) return false;
  const userId = await createUser(db, { name: 'Demo User', email, password });
  const website = createProject(db, userId, { name: 'Webbplats', customer: 'Acme AB' });
  const app = createProject(db, userId, { name: 'Mobilapp', customer: 'Nordljus Design' });
  createProject(db, userId, { name: 'Intern administration' });
  const stamp = nowStamp();
  const seed = db.transaction(() => {
    const log = db.prepare(
      `INSERT INTO time_logs (user_id, project_id, date, minutes, description, is_billable, start_time, end_time, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    log.run(userId, website, daysAgo(0), 90, 'Startsida och navigering', 1, '08:30', '10:00', stamp, stamp);
    log.run(userId, app, daysAgo(1), 45, 'Kodgranskning', 1, null, '15:45', stamp, stamp);
    const task = db.prepare(
      'INSERT INTO tasks (user_id, project_id, title, due_date, is_completed, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
    );
    task.run(userId, website, 'Skicka offert', daysAgo(-3), 0, stamp, stamp);
    task.run(userId, app, 'Uppdatera ikoner', null, 1, stamp, stamp);
    db.prepare(
      `INSERT INTO expenses (user_id, project_id, date, description, amount, vat_amount, category, is_billable, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    ).run(userId, website, daysAgo(2), 'Tågbiljett Göteborg', 495, 29.7, 'travel', 1, stamp, stamp);
    db.prepare(
      `INSERT INTO mileage_logs (user_id, project_id, date, from_location, to_location, distance_km, rate_per_km, purpose, is_round_trip, is_billable, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    ).run(userId, app, daysAgo(3), 'Kontoret', 'Kunden', 42, 25, 'Kundmöte', 1, 1, stamp, stamp);
  });
  seed();
  return true;
}
