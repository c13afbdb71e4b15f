function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** A service request answered with a failure status. */
export class ApiError extends Error {
  readonly status: number
  /** The error body's `errors` member as received; undefined when the body has none. */
  readonly errors?: unknown

  constructor(message: string, status: number, errors?: unknown) {
    super(message)
    this.name = 'ApiError'
    this.status = status
    this.errors = errors
  }

  /** From a failure answer's parsed body; a body that is not a record counts as an empty one. */
  static fromBody(status: number, body: unknown): ApiError {
    const record = isRecord(body) ? body : {}
    const message = typeof record.message === 'string' && record.message !== '' ? record.message : 'Request failed'
    return new ApiError(message, status, record.errors)
  }
}
