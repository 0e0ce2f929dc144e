// Starts tests/tools/oss_stand_in.py (the object-storage service's stand-in on
// loopback HTTPS) for a browser test, with a deployment file pointing at it.
//
//   const oss = await startOssStandIn()
//   startRelay({ args: ['--config', oss.configFile], env: oss.env })
//   oss.requests(); oss.stored(key); await oss.close()
import { spawn } from 'node:child_process'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, relative, resolve } from 'node:path'
import { uiDir } from './harness.mjs'

const script = resolve(uiDir, '..', 'tests', 'tools', 'oss_stand_in.py')
export const OSS_BUCKET = 'studio-reports'
export const OSS_KEY_ID = 'TESTKEYID'
// Must never show up in anything the core or the page writes. Shaped like the
// service's secrets: "/", "+" and "=" change when a web address or JSON holds it.
export const OSS_SECRET = 'tEsT/Pr1v+e2e=51a0Zq'

export async function startOssStandIn() {
  const dir = await mkdtemp(join(tmpdir(), 'studio-e2e-oss-'))
  const tlsDir = join(tmpdir(), `corvanthe-studio-test-oss-tls-${new Date().toISOString().slice(0, 10).replace(/-/g, '')}`)
  await writeFile(join(dir, 'secret'), OSS_SECRET)
  await writeFile(join(dir, 'answers.json'), '{}')
  const child = spawn('python3', [script, '--bucket', OSS_BUCKET, '--key-id', OSS_KEY_ID, '--secret-file', join(dir, 'secret'),
    '--tls-dir', tlsDir, '--store', join(dir, 'store'), '--log', join(dir, 'requests.jsonl'), '--answers', join(dir, 'answers.json')],
  { stdio: ['pipe', 'pipe', 'inherit'] })
  const ready = await new Promise((done, fail) => {
    let out = ''
    child.stdout.setEncoding('utf8')
    child.stdout.on('data', (chunk) => {
      out += chunk
      if (out.includes('\n')) done(JSON.parse(out.split('\n')[0]))
    })
    child.once('exit', (code) => fail(new Error(`the storage stand-in ended (${code}) before it was ready`)))
  })
  const configFile = join(dir, 'deployment.json')
  await writeFile(configFile, JSON.stringify({
    oss_bucket: OSS_BUCKET,
    oss_endpoint: `localhost:${ready.port}`,
    oss_access_key_id: OSS_KEY_ID,
    oss_access_key_secret: OSS_SECRET,
  }))
  return {
    configFile,
    env: { CORVANTHE_STUDIO_TEST_CA_FILE: ready.ca_file, CORVANTHE_OSS_ACCESS_KEY_ID: undefined, CORVANTHE_OSS_ACCESS_KEY_SECRET: undefined },
    url: (key) => `https://${OSS_BUCKET}.localhost:${ready.port}/${key}`,
    setAnswers: (answers) => writeFile(join(dir, 'answers.json'), JSON.stringify(answers)),
    /** The bytes of every object stored so far, by key. */
    storedObjects: () => {
      const store = join(dir, 'store')
      if (!existsSync(store)) return new Map()
      const files = readdirSync(store, { recursive: true, withFileTypes: true }).filter((e) => e.isFile())
      return new Map(files.map((e) => [relative(store, join(e.parentPath, e.name)), readFileSync(join(e.parentPath, e.name))]))
    },
    requests: () => {
      const log = join(dir, 'requests.jsonl')
      return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []
    },
    stored: (key) => {
      const file = join(dir, 'store', key)
      return existsSync(file) ? readFileSync(file) : null
    },
    close: async () => {
      child.stdin.end()
      child.kill()
      await rm(dir, { recursive: true, force: true })
    },
  }
}

/** Width and height from a PNG's header, or null when the bytes are no PNG. */
export function pngSize(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  if (!bytes || bytes.length < 24 || !bytes.subarray(0, 8).equals(signature)) return null
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) }
}
