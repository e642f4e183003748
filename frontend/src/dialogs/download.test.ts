import { expect, test } from 'vitest'
import { blobErrorText, filenameFromDisposition } from './download'

test.each([
  ['attachment; filename=mysql_shop_ddl_20240309170500.sql', 'mysql_shop_ddl_20240309170500.sql'],
  ['attachment; filename="my_db_export_20240309170500.csv"', 'my_db_export_20240309170500.csv'],
  ['attachment; filename=a.sql; size=3', 'a.sql'],
  ['attachment', undefined],
  ['attachment; filename=', undefined],
  ['', undefined],
  [null, undefined],
])('%j names the file %j', (header, want) => {
  expect(filenameFromDisposition(header)).toBe(want)
})

test.each([
  ['{"error":"不支持的数据库类型"}', '不支持的数据库类型'],
  ['{"message":"x"}', ''],
  ['{"error":5}', ''],
  ['not json', undefined],
  ['', undefined],
  ['null', undefined],
])('binary failure body %j reads as %j', async (body, want) => {
  expect(await blobErrorText(new Blob([body]))).toBe(want)
})
