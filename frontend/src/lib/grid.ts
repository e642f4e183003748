// Client-side paging of a result kept whole in the tab (at most 3000 rows).

export const PAGE_SIZES = [15, 50, 100, 500, 1000]

export function pageSlice<T>(all: T[], page: number, size: number): T[] {
  const start = (page - 1) * size
  return all.slice(start, start + size)
}

// After the rows of a page changed (a row added, rows deleted), the page's old rows in the
// whole result give way to the rows now shown; the rows of other pages stay where they are.
export function writeBackPage<T>(
  all: T[],
  page: number,
  size: number,
  oldCount: number,
  shown: T[],
): T[] {
  const start = Math.min((page - 1) * size, all.length)
  return [...all.slice(0, start), ...shown, ...all.slice(start + oldCount)]
}

// The text shown in a cell; null and undefined show as nothing.
export function cellText(v: unknown): string {
  if (v === null || v === undefined) return ''
  if (typeof v === 'object') return JSON.stringify(v)
  return String(v)
}
