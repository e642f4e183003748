import { describe, expect, test } from 'vitest'
import {
  canAutoIncrement,
  columnChanges,
  columnRowFromInfo,
  createTableColumns,
  editableDefault,
  emptyColumnRow,
  foreignKeyLists,
  foreignKeyName,
  foreignKeyRowsFromInfo,
  indexLists,
  indexRowsFromEntries,
  shownTableKey,
  tableChoices,
  typeMatches,
  type ColumnRow,
} from './tableDesign'

// Two loaded columns, as the table-structure answer gives them.
function loaded(): ColumnRow[] {
  return [
    columnRowFromInfo({
      column_name: 'id',
      column_type: 'INT',
      column_modifiers: ['UNSIGNED'],
      column_length: '0',
      is_primary_key: 1,
      is_unique: 1,
      is_not_null: 1,
      is_auto_increment: 1,
      default_value: null,
      comment: '',
    }, 'mysql'),
    columnRowFromInfo({
      column_name: 'a',
      column_type: 'VARCHAR',
      column_length: '20',
      is_primary_key: 0,
      is_unique: 0,
      is_not_null: 0,
      is_auto_increment: 0,
      default_value: 'x',
      comment: 'note',
    }, 'mysql'),
  ]
}

const copy = (rows: ColumnRow[]) => structuredClone(rows)

describe('loaded columns', () => {
  test('join the base type and its modifiers, drop the no-length 0 and turn 1/0 into booleans', () => {
    const [id, a] = loaded()
    expect(id).toMatchObject({
      name: 'id',
      originalName: 'id',
      type: 'INT UNSIGNED',
      length: '',
      primaryKey: true,
      unique: true,
      notNull: true,
      autoIncrement: true,
      defaultValue: null,
    })
    expect(a).toMatchObject({ type: 'VARCHAR', length: '20', primaryKey: false, defaultValue: 'x', comment: 'note' })
  })
})

describe('columnChanges', () => {
  test('an unchanged form has no changes', () => {
    expect(columnChanges(loaded(), copy(loaded()), 'mysql')).toEqual([])
  })

  test.each([
    ['mysql', ['rename']],
    ['postgresql', ['rename', 'alter']],
  ])('renaming a to b and changing its type on %s gives %j', (dbType, actions) => {
    const original = loaded()
    const current = copy(original)
    current[1].name = 'b'
    current[1].type = 'TEXT'
    const changes = columnChanges(original, current, dbType)
    expect(changes.map((c) => c.action)).toEqual(actions)
    expect(changes[0]).toEqual({
      action: 'rename',
      originalName: 'a',
      original: { ...original[1], originalName: undefined },
      column: { ...current[1], originalName: undefined },
    })
    // The bookkeeping field never reaches the server.
    for (const c of changes) if ('column' in c) expect(c.column).not.toHaveProperty('originalName')
  })

  test('a PostgreSQL rename alone is one entry', () => {
    const original = loaded()
    const current = copy(original)
    current[1].name = 'b'
    expect(columnChanges(original, current, 'postgresql').map((c) => c.action)).toEqual(['rename'])
  })

  test('each compared attribute alone makes an alter entry', () => {
    const edits: Array<(r: ColumnRow) => void> = [
      (r) => (r.type = 'CHAR'),
      (r) => (r.length = '30'),
      (r) => (r.primaryKey = true),
      (r) => (r.unique = true),
      (r) => (r.notNull = true),
      (r) => (r.autoIncrement = true),
      (r) => (r.defaultValue = null),
      (r) => (r.comment = ''),
    ]
    for (const edit of edits) {
      const original = loaded()
      const current = copy(original)
      edit(current[1])
      expect(columnChanges(original, current, 'mysql')).toEqual([
        {
          action: 'alter',
          original: { ...original[1], originalName: undefined },
          column: { ...current[1], originalName: undefined },
        },
      ])
    }
  })

  test('deleted columns are dropped by their loaded name, after the row entries', () => {
    const original = loaded()
    const current = copy(original).slice(0, 1)
    current[0].comment = 'key'
    current.push({ ...emptyColumnRow('INT', null), name: 'c' })
    expect(columnChanges(original, current, 'mysql').map((c) => c.action)).toEqual([
      'alter',
      'add',
      'drop',
    ])
    expect(columnChanges(original, current, 'mysql')[2]).toEqual({ action: 'drop', originalName: 'a' })
  })

  test('rows without a name or a type give no entry, and a blanked loaded row is no drop', () => {
    const original = loaded()
    const current = copy(original)
    current[1].name = '  '
    current.push(emptyColumnRow('INT', null))
    current.push({ ...emptyColumnRow('', null), name: 'typeless' })
    expect(columnChanges(original, current, 'mysql')).toEqual([])
  })

  test('swapping the names of two columns renames both', () => {
    const original = loaded()
    const current = copy(original)
    current[0].name = 'a'
    current[1].name = 'id'
    const changes = columnChanges(original, current, 'mysql')
    expect(changes.map((c) => [c.action, 'originalName' in c ? c.originalName : ''])).toEqual([
      ['rename', 'id'],
      ['rename', 'a'],
    ])
  })
})

describe('create-table columns', () => {
  test('skip unnamed rows, default a blank type, send an empty default as null', () => {
    const rows = [
      { ...emptyColumnRow('', ''), name: 'id', type: ' int ', primaryKey: true },
      emptyColumnRow('TINYINT', ''),
      { ...emptyColumnRow('  ', ''), name: 'v', defaultValue: '0' },
    ]
    expect(createTableColumns(rows, 'TINYINT')).toEqual([
      { ...emptyColumnRow('int', null), name: 'id', primaryKey: true },
      { ...emptyColumnRow('TINYINT', '0'), name: 'v' },
    ])
  })
})

test.each([
  [true, 'INT', true],
  [true, 'bigint', true],
  [true, 'MEDIUMINT', true],
  [true, 'BIGINT UNSIGNED', false],
  [true, 'VARCHAR', false],
  [false, 'INT', false],
])('auto increment with primary key %s and type %s: %s', (primaryKey, type, want) => {
  expect(canAutoIncrement({ primaryKey, type })).toBe(want)
})

test('the type filter looks at the key and both descriptions, ignoring case', () => {
  const e = { key: 'VARCHAR', info: { zh: '变长字符串', en: 'Variable-length string' } }
  expect(['var', 'CHAR', '字符', 'LENGTH'].map((q) => typeMatches(e, q))).toEqual([true, true, true, true])
  expect(typeMatches(e, 'int')).toBe(false)
})

describe('foreign keys', () => {
  test.each([
    ['orders', 'user_id', 'users', 'id', 'fk_orders_user_id_users_id'],
    ['orders', '', 'users', 'id', ''],
    ['orders', 'user_id', '', 'id', ''],
    ['orders', 'user_id', 'users', '', ''],
  ])('name for %s.%s -> %s.%s is %j', (table, col, refTable, refCol, want) => {
    expect(foreignKeyName(table, col, refTable, refCol)).toBe(want)
  })

  test('loaded keys keep their first column and fall back to the dialog schema', () => {
    const rows = foreignKeyRowsFromInfo(
      [
        {
          name: 'fk1',
          columns: ['user_id', 'x'],
          reference_table: 'users',
          reference_columns: ['id', 'y'],
          on_delete: 'CASCADE',
          on_update: 'RESTRICT',
        },
        {
          name: 'fk2',
          columns: ['c'],
          reference_schema: 'audit',
          reference_table: 't',
          reference_columns: ['d'],
          on_delete: 'NO ACTION',
          on_update: 'SET NULL',
        },
      ],
      'public',
    )
    expect(rows.map((r) => [r.columns, r.referenceSchema, r.referenceTableKey, r.referenceColumns])).toEqual([
      ['user_id', 'public', 'public.users', 'id'],
      ['c', 'audit', 'audit.t', 'd'],
    ])
  })

  test('only complete rows are current; columns go as one-element lists', () => {
    const base = {
      name: 'fk_o_u_users_id',
      columns: 'u',
      referenceTable: 'users',
      referenceSchema: '',
      referenceTableKey: '.users',
      referenceColumns: 'id',
      onDelete: 'RESTRICT',
      onUpdate: 'CASCADE',
    }
    const lists = foreignKeyLists(
      [{ ...base, columns: '' }],
      [base, { ...base, name: ' ' }, { ...base, referenceColumns: '' }, { ...base, referenceTable: '' }],
    )
    expect(lists.original[0]).toMatchObject({ columns: [], referenceColumns: ['id'] })
    expect(lists.current).toEqual([
      {
        name: 'fk_o_u_users_id',
        columns: ['u'],
        referenceSchema: '',
        referenceTable: 'users',
        referenceColumns: ['id'],
        onDelete: 'RESTRICT',
        onUpdate: 'CASCADE',
      },
    ])
  })
})

test('indexes: plain ones only, and only complete rows are current', () => {
  const rows = indexRowsFromEntries([
    { name: 'uq', columns: ['e'], status: 'ENABLED', size: '-', indexClass: 'UNIQUE', UNIQUE: true, IndexType: 'BTREE' },
    { name: 'ix', columns: ['a', 'b'], status: '', size: '-', indexClass: 'NormalIndex', IndexType: 'BTREE' },
  ])
  expect(rows).toEqual([{ name: 'ix', columns: ['a', 'b'], unique: false, status: 'ENABLED' }])
  const lists = indexLists(rows, [
    ...rows,
    { name: 'new', columns: [], unique: false, status: 'ENABLED' },
    { name: '', columns: ['a'], unique: false, status: 'ENABLED' },
  ])
  expect(lists).toEqual({
    original: [{ name: 'ix', columns: ['a', 'b'], unique: false }],
    current: [{ name: 'ix', columns: ['a', 'b'], unique: false }],
  })
})

test('table choices walk the tree and label PostgreSQL tables with their schema', () => {
  const pg = [
    {
      name: 'audit',
      type: 'schema',
      children: [{ name: 'log', type: 'table', schema: 'audit' }],
    },
    {
      name: 'public',
      type: 'schema',
      children: [
        { name: 'users', type: 'table', schema: 'public' },
        { name: '视图', type: 'divider' },
        { name: 'v', type: 'view', schema: 'public' },
      ],
    },
  ]
  expect(tableChoices(pg, 'postgresql').map((c) => [c.key, c.label])).toEqual([
    ['audit.log', 'audit.log'],
    ['public.users', 'public.users'],
  ])
  const my = [{ name: 'users', type: 'table' }, { name: 'v', type: 'view' }]
  expect(tableChoices(my, 'mysql')).toEqual([{ key: '.users', label: 'users', schema: '', name: 'users' }])
})

test("a loaded key's referenced table shows as the tree's choice of the same table", () => {
  const my = tableChoices([{ name: 'users', type: 'table' }], 'mysql')
  const pg = tableChoices(
    [{ name: 'public', type: 'schema', children: [{ name: 'users', type: 'table', schema: 'public' }] }],
    'postgresql',
  )
  const row = (referenceSchema: string, referenceTable: string) => ({
    referenceSchema,
    referenceTable,
    referenceTableKey: `${referenceSchema}.${referenceTable}`,
  })
  const cases: [string, ReturnType<typeof row>, typeof my, string][] = [
    ['MySQL key into the dialog database', row('shop', 'users'), my, '.users'],
    ['MySQL key into another database', row('other', 'users'), my, 'other.users'],
    ['MySQL table the tree does not hold', row('shop', 'gone'), my, 'shop.gone'],
    ['PostgreSQL key of a listed table', row('public', 'users'), pg, 'public.users'],
    ['PostgreSQL key of another schema', row('audit', 'users'), pg, 'audit.users'],
  ]
  for (const [what, r, tables, want] of cases) expect(shownTableKey(r, tables, 'shop'), what).toBe(want)
})

describe('editableDefault', () => {
  test.each([
    ['mysql', null, null],
    ['mysql', 'NULL', null],
    ['mysql', "'x'", 'x'],
    ['mysql', "'it''s'", "it's"],
    ['mysql', "'a\\\\b'", 'a\\b'],
    ['mysql', "''", ''],
    ['mysql', "'NULL'", 'NULL'],
    ['mysql', 'current_timestamp()', 'CURRENT_TIMESTAMP'],
    ['mysql', 'current_timestamp(3)', 'current_timestamp(3)'],
    ['mysql', '5', '5'],
    ['mysql', "'a' 'b'", "'a' 'b'"],
    ['postgresql', "'x'::character varying", 'x'],
    ['postgresql', "'it''s'::text", "it's"],
    ['postgresql', "'a\\b'::character varying", 'a\\b'],
    ['postgresql', "'a::b'::text", 'a::b'],
    ['postgresql', "'2024-01-01'::date", '2024-01-01'],
    ['postgresql', 'NULL::character varying', null],
    ['postgresql', "nextval('t_id_seq'::regclass)", "nextval('t_id_seq'::regclass)"],
    ['postgresql', 'now()', 'now()'],
    ['postgresql', '5', '5'],
    ['sqlite3', "'x'", "'x'"],
  ])('%s %s', (dbType, text, want) => {
    expect(editableDefault(text, dbType)).toBe(want)
  })
})
