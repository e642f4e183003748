import { http } from './client'

export interface CollationGroup {
  character_set: string
  collation: string[]
  default_collation: string
}

// The MySQL server's character sets with their collations, in the server's order.
export async function fetchCollations(s: { dbType: string; dsn: string }): Promise<CollationGroup[]> {
  const { data } = await http.post<CollationGroup[]>('/database-collations', {
    dsn: s.dsn,
    dbType: s.dbType,
  })
  return Array.isArray(data) ? data : []
}

export interface NewDatabaseArgs {
  databaseName: string
  characterSet?: string
  orderRule?: string
}

export interface CreatedDatabase {
  databaseName: string
  // The connection string of the new database (PostgreSQL connects per database).
  dsn?: string
}

export async function createDatabase(
  s: { dbType: string; dsn: string },
  newDbArgs: NewDatabaseArgs,
): Promise<Partial<CreatedDatabase>> {
  const { data } = await http.post<Partial<CreatedDatabase>>('/create-database', {
    dbType: s.dbType,
    dsn: s.dsn,
    newDbArgs,
  })
  return data
}
