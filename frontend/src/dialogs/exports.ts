import { ApiError } from '@/api/client'
import { postCsvExport, postDumpExport } from '@/api/transfer'
import { toast } from '@/lib/notify'
import { busyToast, formatBytes } from './busy'
import { blobErrorText, filenameFromDisposition, saveBlob } from './download'

type Translate = (key: string) => string

export interface Connection {
  dbType: string
  dsn: string
}

// The part of a workspace tab the CSV export needs.
export interface ExportTab {
  id: string
  database: string
  schema: string
}

// The part of a tree node the dump export needs.
export interface ExportNode {
  name: string
  type: string
  database?: string
  schema?: string
}

// Downloads the result of the tab's SQL (its selection, else its editor text, as the
// caller hands it over) as a CSV file.
export async function exportTabCsv(
  t: Translate,
  conn: Connection,
  defaultDatabase: string,
  tab: ExportTab | null,
  sql: string,
): Promise<void> {
  if (!tab) {
    toast.warning('请先选择一个标签页')
    return
  }
  if (sql.trim() === '') {
    toast.warning('没有可导出的SQL语句')
    return
  }
  const busy = busyToast(t('database.exportTableData'))
  try {
    const res = await postCsvExport({
      sql,
      dsn: conn.dsn,
      dbType: conn.dbType,
      database: tab.database || defaultDatabase,
      schema: tab.schema,
    })
    if (!res.ok) {
      const error = await blobErrorText(await res.blob())
      toast.error(error ? `导出失败：${error}` : '导出失败')
      return
    }
    const blob = await res.blob()
    saveBlob(blob, filenameFromDisposition(res.headers.get('Content-Disposition')) ?? `${tab.id}_export.csv`)
    toast.success('导出成功')
  } catch (e) {
    toast.error(`导出失败：${e instanceof Error ? e.message : String(e)}`)
  } finally {
    busy.close()
  }
}

// Downloads a dump of a database, schema, table or view. The answer is binary; a server
// failure may still come as JSON, either with status 200 and a JSON content type or with a
// failure status and the JSON as the binary body.
export async function exportNodeDump(
  t: Translate,
  conn: Connection,
  defaultDatabase: string,
  node: ExportNode,
  exportType: 'data' | 'ddl',
): Promise<void> {
  const label = t(exportType === 'ddl' ? 'database.exportDDL' : 'database.exportData')
  const busy = busyToast(`${label}: ${node.name}`)
  try {
    const answer = await postDumpExport(
      {
        dsn: conn.dsn,
        dbType: conn.dbType,
        database: node.database || defaultDatabase,
        schema: node.type === 'schema' ? node.name : (node.schema ?? ''),
        exportType,
        nodeType: node.type === 'schema' ? 'database' : node.type,
        nodeName: node.name,
      },
      (bytes) => busy.update(`${label}: ${node.name} (${formatBytes(bytes)})`),
    )
    if (answer.contentType.includes('application/json')) {
      const error = await blobErrorText(answer.blob)
      toast.error(t('database.exportError') + (error === undefined ? '解析错误响应失败' : error || '未知错误'))
      return
    }
    const name =
      filenameFromDisposition(answer.disposition) ?? `export_${conn.dbType}_${exportType}.sql`
    saveBlob(answer.blob, name)
    toast.success(`${t('database.exportSuccess')} ${name}`)
  } catch (e) {
    toast.error(t('database.exportError') + (await dumpFailureText(e)))
  } finally {
    busy.close()
  }
}

async function dumpFailureText(e: unknown): Promise<string> {
  const err = e instanceof ApiError ? e : new ApiError(0, e instanceof Error ? e.message : String(e))
  if (err.data instanceof Blob) {
    const error = await blobErrorText(err.data)
    if (err.status === 500) return error === undefined ? '解析错误响应失败' : error || '服务器内部错误'
    if (error) return error
  }
  return err.message
}
