import { shortHttp } from './client'
import type { Profile } from '@/lib/login'

// Calls of the connection page and the footer; all go through the ten-second client.

export async function listProfiles(): Promise<Profile[]> {
  const r = await shortHttp.post<{ connections?: Profile[] }>('/connection-history')
  return Array.isArray(r.data?.connections) ? r.data.connections : []
}

export async function deleteProfile(nickname: string): Promise<void> {
  await shortHttp.post('/connection-history/delete', { nickname })
}

export async function testConnection(payload: Record<string, string>): Promise<void> {
  await shortHttp.post('/test-connection', payload)
}

export async function listUserDatabases(payload: Record<string, string>): Promise<string[]> {
  const r = await shortHttp.post<{ databases?: unknown }>('/user-databases', payload)
  const list = r.data?.databases
  return Array.isArray(list) ? list.map(String) : []
}

export interface ConnectAnswer {
  dbType: string
  dsn: string
}

export async function connect(payload: Record<string, string>): Promise<ConnectAnswer> {
  const r = await shortHttp.post<ConnectAnswer>('/connect', payload)
  return { dbType: String(r.data?.dbType ?? ''), dsn: String(r.data?.dsn ?? '') }
}

export interface VersionAnswer {
  success?: boolean
  need_update?: boolean
  update_url?: string
  version?: string
  message?: string
}

export async function checkVersion(): Promise<VersionAnswer> {
  const r = await shortHttp.post<VersionAnswer>('/check-version')
  return r.data ?? {}
}
