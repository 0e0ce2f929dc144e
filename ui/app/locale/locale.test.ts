import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { LANG_STORAGE_KEY } from '../storage'
import { MessageTable, chooseInitialLocale, lookupMessage } from './index'

const GROUPS: [string, number][] = [
  ['nav', 8], ['common', 27], ['hw', 47], ['calib', 30], ['teleop', 17], ['train', 13],
  ['infer', 9], ['terminal', 8], ['settings', 12], ['feedback', 13], ['update', 14], ['changelog', 2],
]

// Every text a component looks up, as the product shows it.
const LOOKED_UP: [string, string, string][] = [
  ['nav.step1', '连线体检', 'Hardware Doctor'],
  ['nav.step2', '机械臂校准', 'Calibration'],
  ['nav.step3', '采集示范', 'Demonstration'],
  ['nav.step4', '训练大脑', 'Policy Training'],
  ['nav.step5', '自主干活', 'Autonomous Rollout'],
  ['nav.feedback', '报障', 'Feedback'],
  ['nav.settings', '设置', 'Settings'],
  ['common.save', '保存', 'Save'],
  ['common.cancel', '取消', 'Cancel'],
  ['common.done', '完成', 'Done'],
  ['common.close', '关闭', 'Close'],
  ['common.stop', '停止', 'Stop'],
  ['common.retry', '重试', 'Retry'],
  ['common.error', '异常', 'Error'],
  ['hw.leftPort', '左主臂串口', 'Left Leader Port'],
  ['hw.rightPort', '右主臂串口', 'Right Leader Port'],
  ['terminal.status', '后台运行状态', 'Terminal Status'],
  ['terminal.idle', '空闲待命', 'Idle'],
  ['terminal.running', '运行中', 'Running'],
  ['terminal.collapse', '收起日志', 'Collapse Logs'],
  ['terminal.expand', '展开日志', 'Expand Logs'],
  ['terminal.clear', '清屏', 'Clear'],
  ['terminal.fullscreen', '全屏', 'Fullscreen'],
  ['terminal.minimize', '退出全屏', 'Exit Fullscreen'],
  ['settings.title', 'Studio 全局设置', 'Global Preferences'],
  ['settings.lang', '显示语言', 'Language'],
  ['settings.workspaceDir', '工作区根目录', 'Workspace Directory'],
  ['settings.pythonPath', 'Python 虚拟环境路径', 'Python Interpreter Path'],
  ['settings.piIp', '树莓派 IP 地址', 'Raspberry Pi IP Address'],
  ['settings.checkUpdate', '检查客户端更新', 'Check for Updates'],
  ['settings.checkingUpdate', '正在检查...', 'Checking...'],
  ['settings.upToDate', '当前已是最新版本', "You're up to date"],
  ['settings.hasUpdate', '发现新版本', 'Update available'],
  ['settings.changelog', '更新日志', 'Changelog'],
  ['settings.openShell', '启动独立终端窗口', 'Open Interactive Shell'],
  ['feedback.title', '一键报障与远程诊断', 'One-Click Bug Report & Diagnostics'],
  ['feedback.capture', '捕获当前窗口', 'Capture Window'],
  ['feedback.pasteHint', '支持点击捕获、Cmd+V 粘贴或直接上传截图', 'Click capture, paste (Cmd+V), or upload image'],
  ['feedback.descLabel', '问题描述', 'Issue Description'],
  ['feedback.descPlaceholder', '请简要描述遇到的问题现象（选填）', 'Briefly describe the issue you encountered (optional)'],
  ['feedback.contactLabel', '联系方式（选填）', 'Contact Info (Optional)'],
  ['feedback.contactPlaceholder', '微信 / 手机号 / 邮箱', 'WeChat / Phone / Email'],
  ['feedback.submit', '提交报障', 'Submit Report'],
  ['feedback.submitting', '提交中...', 'Submitting...'],
  ['feedback.successTitle', '报障已提交', 'Report Submitted'],
  ['feedback.reportId', '反馈编号', 'Report ID'],
  ['update.title', '发现新版本', 'New Update Available'],
  ['update.notes', '更新日志', 'Release Notes'],
  ['update.downloadInstall', '立即更新', 'Download & Install Now'],
  ['update.later', '稍后', 'Later'],
  ['update.background', '后台下载', 'Background'],
  ['update.finished', '新版本已就绪', 'Update Ready'],
  ['update.clickToRestart', '点击下方按钮立即重启应用', 'Click below to restart application'],
  ['update.restartNow', '立即重启', 'Restart Now'],
  ['update.failed', '更新失败', 'Update Failed'],
  ['changelog.title', '版本更新日志', 'Corvanthe Studio Changelog'],
  ['changelog.currentTag', '当前版本', 'Current Version'],
]

describe('MessageTable', () => {
  it('holds the same 200 keys in both languages, grouped in order with the right sizes', () => {
    const zhKeys = Object.keys(MessageTable.zh)
    expect(zhKeys).toHaveLength(200)
    expect(Object.keys(MessageTable.en)).toEqual(zhKeys)
    const groups: [string, number][] = []
    for (const key of zhKeys) {
      expect(key).toMatch(/^[a-z]+\.[a-z][A-Za-z0-9]*$/)
      const group = key.split('.')[0]
      const last = groups[groups.length - 1]
      if (last && last[0] === group) last[1] += 1
      else groups.push([group, 1])
    }
    expect(groups).toEqual(GROUPS)
  })

  it('has a non-empty text for every key in both languages', () => {
    for (const table of [MessageTable.zh, MessageTable.en]) {
      for (const [key, text] of Object.entries(table)) expect(text, key).not.toBe('')
    }
  })

  it('holds the 57 looked-up texts exactly', () => {
    expect(LOOKED_UP).toHaveLength(57)
    for (const [key, zh, en] of LOOKED_UP) {
      expect((MessageTable.zh as Record<string, string>)[key], key).toBe(zh)
      expect((MessageTable.en as Record<string, string>)[key], key).toBe(en)
    }
  })
})

describe('lookup chain', () => {
  it.each([
    ['en', 'nav.step1', 'Hardware Doctor'],
    ['zh', 'nav.step1', '连线体检'],
    ['fr', 'nav.step1', '连线体检'], // no table for the language: Chinese
    ['en', 'no.suchKey', 'no.suchKey'], // in neither table: the key as given
    ['zh', '', ''],
    ['en', 'hw.piGuide', 'Raspberry Pi IP Setup Guide'],
    ['zh', 'hw.lerobotLib', 'LeRobot 代码库目录'],
    ['en', 'hw.piGuideLink', 'View Raspberry Pi IP Setup Guide'],
    ['en', 'toString', 'toString'],
  ])('%s %s', (language, key, text) => {
    expect(lookupMessage(language, key)).toBe(text)
  })

  it('falls back to Chinese when the English text is missing or empty', () => {
    const en = MessageTable.en as Record<string, string>
    const saved = en['common.next']
    try {
      en['common.next'] = ''
      expect(lookupMessage('en', 'common.next')).toBe('下一步')
      delete en['common.next']
      expect(lookupMessage('en', 'common.next')).toBe('下一步')
    } finally {
      en['common.next'] = saved
    }
  })
})

describe('initial language', () => {
  it.each([
    ['en', 'zh-CN', 'en'],
    ['zh', 'en-US', 'zh'],
    [null, 'zh-CN', 'zh'],
    [null, 'zh-TW', 'zh'],
    [null, 'ZH-hant', 'zh'],
    [null, 'en-US', 'en'],
    [null, 'fr', 'en'],
    [null, '', 'zh'],
    [null, undefined, 'zh'],
    ['EN', 'fr', 'en'], // not exactly "zh" or "en": no stored choice
    ['english', 'zh', 'zh'],
  ])('stored %s, system %s: %s', (stored, system, expected) => {
    expect(chooseInitialLocale(stored, system)).toBe(expected)
  })
})

describe('useStudioLocale', () => {
  let language: string | undefined

  beforeEach(() => {
    localStorage.clear()
    vi.resetModules()
    language = 'en-GB'
    vi.spyOn(navigator, 'language', 'get').mockImplementation(() => language as string)
  })
  afterEach(() => vi.restoreAllMocks())

  async function freshLocale() {
    const module = await import('./useStudioLocale')
    return module.useStudioLocale()
  }

  it('starts from the system language without storing anything', async () => {
    const { locale, isZh, t } = await freshLocale()
    expect(locale.value).toBe('en')
    expect(isZh.value).toBe(false)
    expect(t('nav.step3')).toBe('Demonstration')
    expect(localStorage.getItem(LANG_STORAGE_KEY)).toBeNull()
  })

  it('starts in Chinese when no system language is reported', async () => {
    language = undefined
    expect((await freshLocale()).locale.value).toBe('zh')
  })

  it('starts in Chinese when reading the storage fails', async () => {
    vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    language = 'zh-CN'
    expect((await freshLocale()).locale.value).toBe('zh')
  })

  it('prefers the stored choice, and every set stores it, the same language included', async () => {
    localStorage.setItem(LANG_STORAGE_KEY, 'zh')
    const { locale, t, setLocale, toggleLocale } = await freshLocale()
    expect(locale.value).toBe('zh')
    const setItem = vi.spyOn(localStorage, 'setItem')
    setLocale('zh')
    expect(setItem).toHaveBeenCalledWith(LANG_STORAGE_KEY, 'zh')
    toggleLocale()
    expect(locale.value).toBe('en')
    expect(t('nav.step5')).toBe('Autonomous Rollout')
    expect(localStorage.getItem(LANG_STORAGE_KEY)).toBe('en')
    toggleLocale()
    expect(t('nav.step5')).toBe('自主干活')
  })

  it('switches even when the storage refuses the write', async () => {
    const { locale, setLocale } = await freshLocale()
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('full')
    })
    setLocale('zh')
    expect(locale.value).toBe('zh')
  })

  it('shares one language between all users', async () => {
    const module = await import('./useStudioLocale')
    const a = module.useStudioLocale()
    const b = module.useStudioLocale()
    a.setLocale('zh')
    expect(b.isZh.value).toBe(true)
    b.setLocale('en')
    expect(a.t('common.cancel')).toBe('Cancel')
  })
})
