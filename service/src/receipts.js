import { createReadStream, createWriteStream } from 'node:fs';
import { mkdir, realpath, rm, stat } from 'node:fs/promises';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { pipeline } from 'node:stream/promises';
import { RESOURCES } from './resources.js';
import { findOwned, makeSerializer, notFound, recordId } from './records.js';
import { ValidationError } from './validate.js';
import { nowStamp } from './db.js';

// Only these kinds are kept: a stored file is later served from the
// service's own origin, where an uploaded page or script must never run.
const CONTENT_TYPES = {
  pdf: 'application/pdf',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
};
const EXTENSION_BY_TYPE = { 'application/pdf': 'pdf', 'image/jpeg': 'jpg', 'image/png': 'png', 'image/gif': 'gif', 'image/webp': 'webp' };
export const RECEIPT_MAX_BYTES = 10 * 1024 * 1024;
const RECEIPTS = 'receipts';

function receiptExtension(filename, mimetype) {
  const ext = path.extname(String(filename ?? '')).slice(1).toLowerCase();
  if (Object.hasOwn(CONTENT_TYPES, ext)) return ext;
  return EXTENSION_BY_TYPE[String(mimetype ?? '').toLowerCase()] ?? null;
}

// The real path of rel below root, or null when it is missing, not a plain
// file, or lies outside root (by "..", an absolute part or a symbolic link).
export async function resolveInside(root, rel) {
  if (typeof rel !== 'string' || rel === '' || rel.includes('\0')) return null;
  try {
    const realRoot = await realpath(root);
    const real = await realpath(path.resolve(realRoot, rel));
    if (!real.startsWith(realRoot + path.sep)) return null;
    return (await stat(real)).isFile() ? real : null;
  } catch {
    return null;
  }
}

async function removeStored(storageDir, receiptPath) {
  if (!receiptPath) return;
  const file = await resolveInside(storageDir, receiptPath);
  if (file) await rm(file, { force: true });
}

async function storeReceipt(req, receiptsDir) {
  if (!req.isMultipart()) throw new ValidationError({ receipt: ['The receipt field is required.'] });
  let stored = null;
  let refused = false;
  try {
    for await (const part of req.parts()) {
      if (part.type !== 'file') continue;
      const ext = part.fieldname === 'receipt' && !stored ? receiptExtension(part.filename, part.mimetype) : null;
      if (!ext) {
        refused ||= part.fieldname === 'receipt' && !stored;
        part.file.resume();
        continue;
      }
      const name = `${randomBytes(16).toString('hex')}.${ext}`;
      stored = path.join(receiptsDir, name);
      await pipeline(part.file, createWriteStream(stored, { flags: 'wx' }));
    }
  } catch (err) {
    if (stored) await rm(stored, { force: true });
    throw err;
  }
  if (stored) return `${RECEIPTS}/${path.basename(stored)}`;
  throw new ValidationError({
    receipt: [refused ? `The receipt field must be a file of type: ${Object.keys(CONTENT_TYPES).join(', ')}.` : 'The receipt field is required.'],
  });
}

export async function prepareStorage(storageDir) {
  await mkdir(path.join(storageDir, RECEIPTS), { recursive: true });
}

export function receiptRoutes(app, { db, storageDir }) {
  const expenses = RESOURCES.find((r) => r.table === 'expenses');
  const receiptsDir = path.join(storageDir, RECEIPTS);
  const answer = (req, id) => makeSerializer(db, req.user.id, expenses)(findOwned(db, 'expenses', id, req.user.id));

  app.post('/expenses/:id/receipt', async (req) => {
    const id = recordId(req.params);
    findOwned(db, 'expenses', id, req.user.id);
    const receiptPath = await storeReceipt(req, receiptsDir);
    // The expense may have gone while the upload ran.
    const previous = db.prepare('SELECT receipt_path FROM expenses WHERE id = ? AND user_id = ?').get(id, req.user.id);
    if (!previous) {
      await removeStored(storageDir, receiptPath);
      throw notFound();
    }
    db.prepare('UPDATE expenses SET receipt_path = ?, updated_at = ? WHERE id = ?').run(receiptPath, nowStamp(), id);
    await removeStored(storageDir, previous.receipt_path);
    return answer(req, id);
  });

  app.delete('/expenses/:id/receipt', async (req, reply) => {
    const id = recordId(req.params);
    const row = findOwned(db, 'expenses', id, req.user.id);
    db.prepare('UPDATE expenses SET receipt_path = NULL, updated_at = ? WHERE id = ?').run(nowStamp(), id);
    await removeStored(storageDir, row.receipt_path);
    reply.code(204).send();
  });
}

export function storageRoutes(app, { storageDir }) {
  app.get('/storage/*', async (req, reply) => {
    const file = await resolveInside(storageDir, req.params['*']);
    if (!file) throw notFound();
    const type = CONTENT_TYPES[path.extname(file).slice(1).toLowerCase()];
    reply.header('X-Content-Type-Options', 'nosniff');
    if (type) reply.type(type);
    else reply.type('application/octet-stream').header('Content-Disposition', 'attachment');
    return reply.send(createReadStream(file));
  });
}

// Deleting an expense takes its stored receipt with it.
export function receiptCleanup(storageDir) {
  return async (resource, row) => {
    if (resource.table === 'expenses') await removeStored(storageDir, row.receipt_path);
  };
}
