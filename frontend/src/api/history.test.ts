import { expect, test } from 'vitest'
import { RETENTION_CHOICES, retentionChoice, retentionConfig } from './history'

test.each([
  [{ max_records: 0, max_days: 30 }, 30],
  [{ max_records: 10000, max_days: 0 }, 10000],
  [{ max_records: 10000, max_days: 7 }, 7],
  [{ max_records: 0, max_days: 0 }, 0],
  [{ max_records: 500, max_days: 0 }, 500],
])('setting %j marks choice %d', (config, choice) => {
  expect(retentionChoice(config)).toBe(choice)
})

test('each choice saves the setting that reads back as itself', () => {
  expect(RETENTION_CHOICES.map(retentionConfig)).toEqual([
    { max_records: 10000, max_days: 0 },
    { max_records: 0, max_days: 7 },
    { max_records: 0, max_days: 15 },
    { max_records: 0, max_days: 30 },
    { max_records: 0, max_days: 0 },
  ])
  for (const c of RETENTION_CHOICES) expect(retentionChoice(retentionConfig(c))).toBe(c)
})
