// The file name a download answer gives in its Content-Disposition header: the text after
// "filename=", without quotes; undefined when there is none.
export function filenameFromDisposition(header: string | null | undefined): string | undefined {
  if (!header) return undefined
  const at = header.indexOf('filename=')
  if (at < 0) return undefined
  let name = header.slice(at + 'filename='.length)
  const semicolon = name.indexOf(';')
  if (semicolon >= 0) name = name.slice(0, semicolon)
  name = name.trim()
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1)
  return name === '' ? undefined : name
}

// Hands a received file to the browser's download.
export function saveBlob(blob: Blob, filename: string): void {
  const url = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = url
  a.download = filename
  a.style.display = 'none'
  document.body.appendChild(a)
  a.click()
  a.remove()
  // Give the browser time to start the download before the address goes away.
  setTimeout(() => URL.revokeObjectURL(url), 10_000)
}

// Reads a failure answer that came as a binary body: its `error` when it is JSON with one,
// '' when it is JSON without one, undefined when it cannot be read as JSON.
export async function blobErrorText(blob: Blob): Promise<string | undefined> {
  try {
    const data: unknown = JSON.parse(await blob.text())
    if (data === null || typeof data !== 'object') return undefined
    const error = (data as Record<string, unknown>).error
    return typeof error === 'string' ? error : ''
  } catch {
    return undefined
  }
}
