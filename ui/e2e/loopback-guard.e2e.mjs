// The browser tests' loopback guard and the relay's origin check: a test can
// neither make the native core reach past this machine nor let another page
// drive the relay.
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { WebSocket } from 'ws'
import { expect, openPage, test, waitFor } from './harness.mjs'
import { rules } from './loopback-guard.mjs'
import { startRelay } from './relay.mjs'

test('loopback rules: robot hosts, addresses and deployment settings', async () => {
  const robotHosts = [
    ['127.0.0.1', true],
    [' 127.3.4.5 ', true],
    ['[::1]', true],
    ['robot.local', true], // a name is never looked up, so nothing is sent
    ['', true],
    ['192.168.10.2', false],
    [' 192.168.10.2 ', false],
    ['10.0.0.1', false],
    ['[fe80::1]', false],
    ['[::ffff:192.168.10.2]', false],
  ]
  for (const [host, allowed] of robotHosts) expect.equal(rules.robotHostProblem(host) === null, allowed, `piIp ${JSON.stringify(host)}`)

  const addresses = [
    ['http://127.0.0.1:8080/latest.json', true],
    ['https://localhost/x', true],
    ['https://bucket.localhost:4443/x', true],
    ['https://[::1]:4443/x', true],
    ['127.0.0.1:9/no-scheme', true],
    ['   ', true], // blank: the core uses its default instead, checked on its own
    ['https://example.com/latest.json', false],
    ['http://127.0.0.1@example.com/', false],
    ['https://127.0.0.1.example.com/', false],
    ['https://192.168.10.2/setup.run', false],
    ['example.com/no-scheme', false],
  ]
  for (const [address, allowed] of addresses) expect.equal(rules.urlProblem(address) === null, allowed, address)

  // An empty manifest address means the bucket's release object: that is the address checked.
  const remote = { oss_bucket: 'b', oss_endpoint: 'https://oss-cn-hangzhou.aliyuncs.com/' }
  expect.deepEqual(rules.deploymentAddresses(remote), {
    manifest_url: 'https://b.oss-cn-hangzhou.aliyuncs.com/studio/releases/latest.json',
    oss_endpoint: 'https://b.oss-cn-hangzhou.aliyuncs.com/',
  })
  expect.deepEqual(rules.deploymentProblems(remote).map((p) => p.key), ['manifest_url', 'oss_endpoint'])
  expect.deepEqual(rules.deploymentProblems({ ...remote, manifest_url: 'http://127.0.0.1:9/m.json' }).map((p) => p.key), ['oss_endpoint'])
  expect.deepEqual(rules.deploymentProblems({ oss_bucket: 'b', oss_endpoint: 'localhost:4443' }), [])
  expect.deepEqual(rules.deploymentProblems(null), [])

  const refusedKey = (cmd, args, settings = null) => rules.requestProblem({ id: 1, cmd, args }, settings)?.key ?? null
  expect.equal(refusedKey('cmd_check_app_update', {}, remote), 'manifest_url')
  expect.equal(refusedKey('cmd_check_app_update', { customUrl: ' ' }, remote), 'manifest_url')
  expect.equal(refusedKey('cmd_check_app_update', { customUrl: 'http://127.0.0.1:9/m.json' }, remote), null)
  expect.equal(refusedKey('cmd_check_app_update', { customUrl: 'https://example.com/m.json' }), 'customUrl')
  expect.equal(refusedKey('cmd_download_and_install_update', { downloadUrl: 'https://example.com/a.run' }), 'downloadUrl')
  expect.equal(refusedKey('cmd_submit_feedback_report', { payload: {} }, remote), 'oss_endpoint')
  expect.equal(refusedKey('cmd_get_hardware_status', { piIp: '192.168.10.2', leftPort: '', rightPort: '' }), 'piIp')
  expect.equal(refusedKey('pty_spawn', { command: 'ping', args: ['192.168.10.2'] }), null)
})

test('the relay refuses a request to a robot host off this machine and names the case and the address', async ({ browser }) => {
  const refusals = []
  const relay = await startRelay({ caseName: 'a case that forgot its settings', onGuardFailure: (m) => refusals.push(m) })
  let closed
  try {
    const { page, context } = await openPage(browser, relay.pageUrl(), { settings: { piIp: '192.168.10.2' } })
    try {
      await waitFor(() => refusals.length > 0, { what: 'the guard to refuse the start-up hardware check' })
      expect.match(refusals[0], /^loopback guard: test "a case that forgot its settings" sent cmd_get_hardware_status with piIp "192\.168\.10\.2", which is not a loopback address/)
      // The page got the refusal as its call's rejection; the core never saw the request.
      await page.waitForTimeout(300)
      const hardwareReplies = relay.sessions[0].lines.filter((l) => l.includes('"pi_reachable"'))
      expect.deepEqual(hardwareReplies, [])
    } finally {
      await context.close()
    }
  } finally {
    closed = await relay.close().then(() => null, (e) => e)
  }
  expect.ok(closed instanceof Error, 'closing a relay that refused something fails')
  expect.match(closed.message, /192\.168\.10\.2/)
})

test('the relay will not start a core whose deployment names a manifest or bucket off this machine', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'studio-guard-'))
  try {
    const file = join(dir, 'studio.json')
    await writeFile(file, JSON.stringify({ oss_bucket: 'b', oss_endpoint: 'oss-cn-hangzhou.aliyuncs.com' }))
    const started = await startRelay({ caseName: 'remote bucket', args: ['--config', file] }).then(
      (r) => r.close().then(() => null),
      (e) => e,
    )
    expect.ok(started instanceof Error, 'the relay refused to start')
    expect.match(started.message, /test "remote bucket" started the native core with .*studio\.json, which names as manifest_url "https:\/\/b\.oss-cn-hangzhou\.aliyuncs\.com\/studio\/releases\/latest\.json", which is not on loopback/)
    expect.match(started.message, /names as oss_endpoint "https:\/\/b\.oss-cn-hangzhou\.aliyuncs\.com\/", which is not on loopback/)

    // Through the environment, as the core also reads it.
    await writeFile(file, JSON.stringify({ manifest_url: 'https://updates.example.com/latest.json' }))
    const fromEnv = await startRelay({ env: { CORVANTHE_STUDIO_CONFIG: file } }).then((r) => r.close().then(() => null), (e) => e)
    expect.match(fromEnv?.message ?? '', /manifest_url "https:\/\/updates\.example\.com\/latest\.json"/)
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
})

test('the relay takes WebSocket connections only from its own page origin', async () => {
  const relay = await startRelay()
  try {
    const connect = (headers) =>
      new Promise((done) => {
        const socket = new WebSocket(relay.wsUrl, { headers })
        socket.once('open', () => {
          socket.close()
          done('open')
        })
        socket.once('unexpected-response', (_, res) => {
          done(`refused ${res.statusCode}`)
          socket.terminate()
        })
        socket.once('error', (e) => done(`error ${e.message}`))
      })
    expect.equal(await connect({ Origin: 'http://evil.example' }), 'refused 401')
    expect.equal(await connect({ Origin: relay.httpUrl.replace('127.0.0.1', 'localhost') }), 'refused 401')
    expect.equal(await connect({}), 'refused 401')
    expect.equal(relay.sessions.length, 0, 'no studio-bridge started for a refused connection')
    expect.equal(await connect({ Origin: relay.httpUrl }), 'open')
    expect.equal(relay.sessions.length, 1)
  } finally {
    await relay.close()
  }
})
