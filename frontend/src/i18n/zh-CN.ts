// The Chinese catalogue: the reference set of keys. en-US.ts is typed against it.
const zhCN = {
  header: {
    title: '数据库管理系统',
    language: '切换语言',
    logout: '退出登录',
    queryHistory: '历史查询',
  },
  footer: {
    copyright: '© Orvanta 数据库可视化工具',
    versionOk: '当前已是最新版本',
    versionNeedUpdate: '检测到新版本，建议升级',
    versionCurrent: '当前版本',
    versionCheckFailed: '检查新版本失败',
    versionCheck: '版本检查',
    feedback: '有任何意见、建议或发现 bug，欢迎发送邮件至',
  },
  login: {
    dbType: '数据库类型',
    host: '主机',
    port: '端口',
    username: '用户名',
    password: '密码',
    testconnection: '测试连接',
    connect: '连接',
    newConnection: '新建连接',
  },
  history: {
    title: '历史查询',
  },
  database: {
    loading: '加载中...',
  },
}

export default zhCN
