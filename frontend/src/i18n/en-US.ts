import type zhCN from './zh-CN'

// Typed against the Chinese catalogue, so a missing or extra key fails to compile.
const enUS: typeof zhCN = {
  header: {
    title: 'Database Management System',
    language: 'Switch Language',
    logout: 'Logout',
    queryHistory: 'Query History',
  },
  footer: {
    copyright: '© Orvanta Database Visualization Tool',
    versionOk: 'You are using the latest version',
    versionNeedUpdate: 'A new version is available, please update',
    versionCurrent: 'Current version',
    versionCheckFailed: 'Failed to check for updates',
    versionCheck: 'Version Check',
    feedback: 'For any suggestions, advice, or bug reports, please email',
  },
  login: {
    dbType: 'Database Type',
    host: 'Host',
    port: 'Port',
    username: 'Username',
    password: 'Password',
    testconnection: 'Test Connection',
    connect: 'Connect',
    newConnection: 'New Connection',
  },
  history: {
    title: 'Query History',
  },
  database: {
    loading: 'Loading...',
  },
}

export default enUS
