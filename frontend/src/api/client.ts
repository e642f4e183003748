import axios, { isAxiosError, type AxiosInstance } from 'axios'

// A failed API call. `message` is the server's `error` text when its answer carries one,
// otherwise the HTTP client's own text (time-out, network failure, bare status).
// `status` is 0 when no answer arrived at all.
export class ApiError extends Error {
  readonly status: number
  readonly data: unknown

  constructor(status: number, message: string, data?: unknown) {
    super(message)
    this.name = 'ApiError'
    this.status = status
    this.data = data
  }
}

function serverErrorText(data: unknown): string | undefined {
  if (data === null || typeof data !== 'object') return undefined
  const error = (data as Record<string, unknown>).error
  return typeof error === 'string' && error !== '' ? error : undefined
}

export function toApiError(e: unknown): ApiError {
  if (e instanceof ApiError) return e
  if (isAxiosError(e)) {
    const data = e.response?.data
    return new ApiError(e.response?.status ?? 0, serverErrorText(data) ?? e.message, data)
  }
  return new ApiError(0, e instanceof Error ? e.message : String(e))
}

// The text a page shows for a failed call.
export function errorText(e: unknown): string {
  return toApiError(e).message
}

// Every API call is a POST with a JSON body under /api on the page's own origin.
export function createClient(timeoutMs: number, baseURL = '/api'): AxiosInstance {
  const client = axios.create({
    baseURL,
    timeout: timeoutMs,
    headers: { 'Content-Type': 'application/json' },
  })
  client.interceptors.response.use(
    (r) => r,
    (e) => Promise.reject(toApiError(e)),
  )
  return client
}

// The workspace and the history page wait up to two minutes (long queries, dumps).
export const http = createClient(120_000)
// The connection page and the footer's version check give up after ten seconds.
export const shortHttp = createClient(10_000)
