// Field rules and the service's validation answer: 422 with a message and
// {field: [text]} errors, in the wording the hosted service uses.

export class ValidationError extends Error {
  constructor(errors) {
    const fields = Object.keys(errors);
    const first = errors[fields[0]][0];
    const more = fields.reduce((n, f) => n + errors[f].length, 0) - 1;
    super(more > 0 ? `${first} (and ${more} more error${more > 1 ? 's' : ''})` : first);
    this.statusCode = 422;
    this.errors = errors;
  }
}

const label = (field) => field.replace(/_/g, ' ');

export function isCalendarDate(value) {
  if (typeof value !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  const d = new Date(`${value}T00:00:00Z`);
  return !Number.isNaN(d.getTime()) && d.toISOString().slice(0, 10) === value;
}

const isBlank = (v) => v === undefined || v === null || (typeof v === 'string' && v.trim() === '');

function toNumber(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(v)) return Number(v);
  return null;
}

// Each checker gives [value] on success or a message.
const checkers = {
  text: (v, f, rule) =>
    typeof v === 'string' ? [rule.trim === false ? v : v.trim()] : `The ${label(f)} field must be a string.`,
  date: (v, f) => (isCalendarDate(v) ? [v] : `The ${label(f)} field must be a valid date (YYYY-MM-DD).`),
  time: (v, f) =>
    typeof v === 'string' && /^([01]\d|2[0-3]):[0-5]\d$/.test(v) ? [v] : `The ${label(f)} field must match the format HH:MM.`,
  boolean: (v, f) => {
    if (typeof v === 'boolean') return [v];
    if (v === 0 || v === 1 || v === '0' || v === '1') return [Number(v) === 1];
    return `The ${label(f)} field must be true or false.`;
  },
  flag: (v, f) => {
    if (v === 'true' || v === '1') return [true];
    if (v === 'false' || v === '0') return [false];
    return `The ${label(f)} field must be true or false.`;
  },
  integer: (v, f, rule) => {
    const n = toNumber(v);
    if (n === null || !Number.isSafeInteger(n)) return `The ${label(f)} field must be an integer.`;
    if (rule.min !== undefined && n < rule.min) return `The ${label(f)} field must be at least ${rule.min}.`;
    return [n];
  },
  number: (v, f, rule) => {
    const n = toNumber(v);
    if (n === null) return `The ${label(f)} field must be a number.`;
    if (rule.nonZero && n === 0) return `The ${label(f)} field must not be zero.`;
    if (rule.gt !== undefined && !(n > rule.gt)) return `The ${label(f)} field must be greater than ${rule.gt}.`;
    if (rule.min !== undefined && n < rule.min) return `The ${label(f)} field must be at least ${rule.min}.`;
    return [n];
  },
  enum: (v, f, rule) => (rule.values.includes(v) ? [v] : `The selected ${label(f)} is invalid.`),
  project: (v, f, rule, ctx) => {
    const n = toNumber(v);
    if (n === null || !Number.isSafeInteger(n) || !ctx.projectExists(n)) return `The selected ${label(f)} is invalid.`;
    return [n];
  },
};

// Reads the members of body named in fields. partial: only the members sent
// are checked (an update); otherwise required members must be there and
// defaults fill the rest (a create). Members not in fields are ignored.
export function validateBody(fields, body, { partial, ctx }) {
  const input = body && typeof body === 'object' && !Array.isArray(body) ? body : {};
  const values = {};
  const errors = {};
  for (const [field, rule] of Object.entries(fields)) {
    const present = Object.hasOwn(input, field);
    if (!present && partial) continue;
    const raw = present ? input[field] : undefined;
    // A member with a default is never empty: a create takes the default,
    // an update is refused below by the type check.
    const hasDefault = rule.default !== undefined;
    if (isBlank(raw) && !(hasDefault && partial)) {
      if (rule.required) {
        errors[field] = [`The ${label(field)} field is required.`];
      } else if (hasDefault) {
        values[field] = typeof rule.default === 'function' ? rule.default(ctx) : rule.default;
      } else if (present) {
        values[field] = null;
      }
      continue;
    }
    const result = checkers[rule.type](raw, field, rule, ctx);
    if (typeof result === 'string') errors[field] = [result];
    else values[field] = result[0];
  }
  if (Object.keys(errors).length > 0) throw new ValidationError(errors);
  return values;
}
