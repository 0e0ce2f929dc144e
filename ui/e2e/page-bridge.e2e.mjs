// The built page against the real native core: the entry page's layout, one
// command answered through the app's own bridge, the bridge's rejection texts,
// and the page without any native core.
import { rm } from 'node:fs/promises'
import { bridgeModuleDir, expect, openPage, screenshot, test, waitForText, withRelay } from './harness.mjs'

test('entry page lists its elements in order and the app mounts on #app', async ({ browser }) => {
  await withRelay({}, async (relay) => {
    const html = await (await fetch(`${relay.httpUrl}/index.html`)).text()
    const { page, context } = await openPage(browser, relay.pageUrl('/', { bridge: false }))
    try {
      const layout = await page.evaluate((source) => {
        const doc = new DOMParser().parseFromString(source, 'text/html')
        const describe = (el) =>
          [el.tagName.toLowerCase(), ...[...el.attributes].map((a) => (a.value === '' ? a.name : `${a.name}=${a.value}`))].join(' ')
        return {
          doctype: doc.doctype?.name,
          lang: doc.documentElement.lang,
          head: [...doc.head.children].map(describe),
          body: [...doc.body.children].map((el) => `${describe(el)} [${el.childNodes.length} children]`),
          inline: [...doc.querySelectorAll('script:not([src]), style, [style]')].length,
        }
      }, html)
      const head = layout.head.map((line) => line.replace(/-[\w-]{8}\.(js|css)$/, '-HASH.$1'))
      expect.deepEqual(
        { ...layout, head },
        {
          doctype: 'html',
          lang: 'en',
          head: [
            'meta charset=UTF-8',
            'link rel=icon type=image/png href=/favicon.png',
            'meta name=viewport content=width=device-width, initial-scale=1.0',
            'title',
            'script type=module crossorigin src=/assets/index-HASH.js',
            'link rel=modulepreload crossorigin href=/assets/ui-vendor-HASH.js',
            'link rel=modulepreload crossorigin href=/assets/xterm-HASH.js',
            'link rel=stylesheet crossorigin href=/assets/index-HASH.css',
          ],
          body: ['div id=app [0 children]'],
          inline: 0,
        },
      )
      expect.equal(await page.title(), 'Corvanthe 2 Pro 助手')
      // Every file the entry page names is served, and the app script pulls in both chunks.
      const app = html.match(/src="(\/assets\/index-[\w-]+\.js)"/)[1]
      const appScript = await (await fetch(relay.httpUrl + app)).text()
      expect.match(appScript, /from"\.\/ui-vendor-[\w-]+\.js"/)
      expect.match(appScript, /import"\.\/xterm-[\w-]+\.js"/)
      await page.locator('#app header').waitFor()
    } finally {
      await context.close()
    }
  })
})

test('the header shows the version answered by the native core', async ({ browser }) => {
  await withRelay({}, async (relay) => {
    const { page, context, errors } = await openPage(browser, relay.pageUrl())
    try {
      await waitForText(page, '[data-testid="app-version"]', 'v0.2.1')
      expect.equal(await page.locator('header h1').textContent(), 'Corvanthe 2 Pro 助手')
      const logo = page.locator('header img[alt="Corvanthe"]')
      expect.ok(await logo.evaluate((img) => img.complete && img.naturalWidth === 2167 && img.naturalHeight === 726))
      await screenshot(page, 'page-bridge-version')
      expect.deepEqual(errors, [])
      // The page's request went to studio-bridge, and its reply is what the page shows.
      const [session] = relay.sessions
      const request = session.requests.map((l) => JSON.parse(l)).find((r) => r.cmd === 'cmd_get_app_version')
      expect.deepEqual(request, { id: request.id, cmd: 'cmd_get_app_version', args: {} })
      const reply = session.lines.map((l) => JSON.parse(l)).find((l) => l.id === request.id)
      expect.equal(reply.ok, true)
      expect.equal(reply.value.version, '0.2.1')
    } finally {
      await context.close()
    }
  })
})

test('the bridge module rejects with the native core error texts', async ({ browser }) => {
  // The app exposes nothing for this: the test loads the same bridge module
  // source, served at a test-only path, into the page.
  const moduleDir = await bridgeModuleDir()
  try {
    await withRelay({ extraRoots: { '/__e2e/': moduleDir } }, async (relay) => {
      const { page, context, errors } = await openPage(browser, relay.pageUrl())
      try {
        const outcomes = await page.evaluate(async () => {
          const { invoke } = await import('/__e2e/bridge.js')
          const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }))
          return Promise.all([
            settle(invoke('x')),
            settle(invoke('CMD_GET_APP_VERSION')),
            settle(invoke('pty_resize', { rows: -1, cols: 80 })),
            settle(invoke('cmd_get_hardware_status', { leftPort: 'COM3' })),
            settle(invoke('cmd_get_app_version', { unused: [1, 2], more: null })),
          ])
        })
        expect.deepEqual(outcomes.slice(0, 4), [
          { error: 'Command x not found' },
          { error: 'Command CMD_GET_APP_VERSION not found' },
          { error: 'invalid args `rows` for command `pty_resize`: invalid value: integer `-1`, expected u16' },
          { error: 'invalid args `piIp` for command `cmd_get_hardware_status`: command cmd_get_hardware_status missing required key piIp' },
        ])
        expect.equal(outcomes[4].value?.version, '0.2.1')
        expect.deepEqual(errors, [])
      } finally {
        await context.close()
      }
    })
  } finally {
    await rm(moduleDir, { recursive: true, force: true })
  }
})

test('without a native core the page renders its header and throws nothing', async ({ browser }) => {
  await withRelay({}, async (relay) => {
    const { page, context, errors } = await openPage(browser, relay.pageUrl('/', { bridge: false }))
    try {
      await page.locator('header h1').waitFor()
      expect.equal(await page.locator('header h1').textContent(), 'Corvanthe 2 Pro 助手')
      expect.ok(await page.locator('header img[alt="Corvanthe"]').evaluate((img) => img.complete && img.naturalWidth > 0))
      // Let the rejected version call settle before judging.
      await page.waitForTimeout(300)
      expect.equal(await page.locator('[data-testid="app-version"]').count(), 0)
      await screenshot(page, 'page-bridge-no-native-core')
      expect.deepEqual(errors, [])
      expect.equal(relay.sessions.length, 0)
    } finally {
      await context.close()
    }
  })
})
