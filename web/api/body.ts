// Shared by the record endpoint groups: the list query and the rule on empty optional members.

/** The date range of a list request, as YYYY-MM-DD texts. */
export interface DateRange {
  from?: string
  to?: string
}

type QueryValue = string | boolean | null | undefined

/** The path with its query: empty texts and missing values are left out; false is sent. */
export function withQuery(path: string, params: Record<string, QueryValue>): string {
  const query = new URLSearchParams()
  for (const [name, value] of Object.entries(params)) {
    if (value === undefined || value === null || value === '') continue
    query.append(name, String(value))
  }
  const text = query.toString()
  return text ? `${path}?${text}` : path
}

export function isEmptyValue(value: unknown): boolean {
  return value === undefined || value === null || value === '' || value === 0
}

/**
 * The body in the caller's member order, with the optional members left out when empty, so that
 * an update never clears what the user emptied in a form.
 */
export function withoutEmpty<T extends object>(body: T, optional: readonly (keyof T)[]): Partial<T> {
  const out: Partial<T> = {}
  for (const key of Object.keys(body) as (keyof T)[]) {
    if (optional.includes(key) && isEmptyValue(body[key])) continue
    out[key] = body[key]
  }
  return out
}

export const recordPath = (collection: string, id: number) => `${collection}/${id}`
