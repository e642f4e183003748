import { http } from './client'

// Downloads and uploads of the workspace: a query result as CSV, a dump of a tree node, and
// an SQL file run against a database.

export interface CsvExportRequest {
  sql: string
  dsn: string
  dbType: string
  database: string
  schema: string
}

// The CSV export goes through plain fetch, without a time limit: a large result may take
// longer than any limit the API client sets.
export function postCsvExport(req: CsvExportRequest): Promise<Response> {
  return fetch('/api/export-data', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(req),
  })
}

export interface DumpRequest {
  dsn: string
  dbType: string
  database: string
  schema: string
  exportType: 'data' | 'ddl'
  nodeType: string
  nodeName: string
}

export interface BinaryAnswer {
  blob: Blob
  contentType: string
  disposition: string
}

// The dump comes back as a binary answer; an error may still arrive as JSON (see the callers).
// `onProgress` receives the number of bytes received so far.
export async function postDumpExport(
  req: DumpRequest,
  onProgress?: (bytes: number) => void,
): Promise<BinaryAnswer> {
  const r = await http.post<Blob>('/export', req, {
    responseType: 'blob',
    onDownloadProgress: (e) => onProgress?.(e.loaded),
  })
  return {
    blob: r.data,
    contentType: String(r.headers['content-type'] ?? ''),
    disposition: String(r.headers['content-disposition'] ?? ''),
  }
}

export interface ImportRequest {
  dsn: string
  dbType: string
  database: string
  schema: string
}

// Uploads an SQL file as multipart form data; `onProgress` receives the share sent, 0 to 1.
export async function postImport(
  req: ImportRequest,
  file: File,
  onProgress?: (share: number) => void,
): Promise<void> {
  const form = new FormData()
  form.append('file', file)
  form.append('dsn', req.dsn)
  form.append('dbType', req.dbType)
  form.append('database', req.database)
  form.append('schema', req.schema)
  // The client's JSON content type would make the HTTP client turn the form into JSON;
  // naming multipart lets the browser add the boundary itself.
  await http.post('/import', form, {
    headers: { 'Content-Type': 'multipart/form-data' },
    onUploadProgress: (e) => onProgress?.(e.total ? e.loaded / e.total : 0),
  })
}
