import { http } from './client'

// Asks the server for the SQL of an edit. Calls are counted per key (by default the preview
// kind): an answer that arrives after a newer call with the same key was made is dropped and
// the call resolves to undefined, so only the newest preview of a key is ever shown.
export class SqlPreviewClient {
  private readonly calls = new Map<string, number>()

  async preview(kind: string, body: object, key = kind): Promise<string | undefined> {
    const n = (this.calls.get(key) ?? 0) + 1
    this.calls.set(key, n)
    const stale = () => this.calls.get(key) !== n
    try {
      const { data } = await http.post<{ sql?: unknown }>(`/sql-preview/${kind}`, body)
      if (stale()) return undefined
      return typeof data.sql === 'string' ? data.sql : ''
    } catch (e) {
      if (stale()) return undefined
      throw e
    }
  }
}
