// Fixtures for the hardware doctor's browser tests: a serial-port tree laid out
// like the kernel's, a bare origin repository, a stand-in git that clones it
// whatever address it is given, a loopback HTTPS server with a stand-in uv
// installer, and a page built with their addresses.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:https'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { build } from 'vite'
import { uiDir } from './harness.mjs'
import { repoDir } from './shell-support.mjs'

/**
 * A tree laid out like /sys/class/tty with its devices: USB ports sit below a
 * USB bus, the on-board UART does not. `dir` goes to the core as
 * CORVANTHE_STUDIO_TEST_TTY_DIR.
 */
export function makeTtyTree(root) {
  const classDir = join(root, 'class', 'tty')
  mkdirSync(classDir, { recursive: true })
  let bus = 1
  const add = (name, device) => {
    const deviceDir = join(root, 'devices', device)
    mkdirSync(deviceDir, { recursive: true })
    mkdirSync(join(classDir, name))
    symlinkSync(deviceDir, join(classDir, name, 'device'))
  }
  return {
    dir: classDir,
    plugUsb: (name) => add(name, `pci0000:00/0000:00:14.0/usb1/1-${bus}/1-${bus++}:1.0/${name}`),
    addUart: (name) => add(name, `pnp0/00:0${bus++}`),
    unplug: (name) => rmSync(join(classDir, name), { recursive: true, force: true }),
  }
}

const git = (args, cwd) =>
  execFileSync('git', ['-c', 'user.name=Studio Test', '-c', 'user.email=test@localhost', '-c', 'init.defaultBranch=main', ...args], {
    cwd,
    stdio: 'pipe',
  })

/**
 * A bare repository `lerobot_corvanthe.git` holding the simulated robot code
 * base, and `pushCommit()` that adds one commit to its main branch.
 */
export function makeOriginRepository(root) {
  const origin = join(root, 'lerobot_corvanthe.git')
  const work = join(root, 'origin-work')
  git(['init', '-q', '--bare', origin])
  execFileSync('cp', ['-r', join(repoDir, 'tests', 'fixtures', 'robot', 'workspace', 'lerobot_corvanthe'), work])
  git(['init', '-q'], work)
  git(['add', '-A'], work)
  git(['commit', '-q', '-m', 'Simulated robot scripts'], work)
  git(['remote', 'add', 'origin', origin], work)
  git(['push', '-q', '-u', 'origin', 'main'], work)
  let n = 0
  return {
    origin,
    pushCommit() {
      writeFileSync(join(work, `CHANGES-${++n}.md`), `change ${n}\n`)
      git(['add', '-A'], work)
      git(['commit', '-q', '-m', `Upstream change ${n}`], work)
      git(['push', '-q', 'origin', 'main'], work)
    },
  }
}

/**
 * A folder `dir` to put first on PATH, holding a stand-in `git`: `git clone
 * <address>` clones `origin` into lerobot_corvanthe in its current folder,
 * whatever the address (nothing leaves the machine); every other call goes to
 * the real git. `clones()` lists each clone asked for as { cwd, address }.
 */
export function makeGitStandIn(root, origin) {
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim()
  const dir = join(root, 'git-stand-in')
  const log = join(root, 'git-clones.log')
  mkdirSync(dir, { recursive: true })
  writeFileSync(log, '')
  const quoted = (text) => `'${text.replaceAll("'", `'\\''`)}'`
  writeFileSync(
    join(dir, 'git'),
    `#!/bin/sh
if [ "$1" = clone ]; then
  printf '%s\\t%s\\n' "$PWD" "$2" >> ${quoted(log)}
  exec ${quoted(realGit)} clone ${quoted(origin)} lerobot_corvanthe
fi
exec ${quoted(realGit)} "$@"
`,
    { mode: 0o755 },
  )
  const clones = () =>
    readFileSync(log, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        const [cwd, address] = line.split('\t')
        return { cwd, address }
      })
  return { dir, clones }
}

// What the stand-in installer puts at ~/.local/bin/uv: it answers --version,
// and `uv sync` makes the checkout's .venv with an interpreter that finds
// PyTorch and the robot packages (stand-ins from the device fixtures).
function fakeUv() {
  const modules = join(repoDir, 'tests', 'fixtures', 'device', 'fake_modules', 'ready')
  return `#!/bin/sh
case "$1" in
  --version) echo "uv 0.5.4 (stand-in)" ;;
  sync)
    mkdir -p .venv/bin
    printf '#!/bin/sh\\nPYTHONPATH="%s:%s" exec python3 "$@"\\n' "${modules}" "$PWD/src" > .venv/bin/python
    chmod +x .venv/bin/python
    echo "Resolved 42 packages; created .venv" ;;
  pip) echo "Installed 2 packages" ;;
  *) echo "stand-in uv: $*" ;;
esac
`
}

/**
 * A loopback HTTPS server with a certificate made for this run, serving the
 * stand-in installer at /uv/install.sh (or a 503 after `setFailing(true)`). `caFile` goes to curl as
 * CURL_CA_BUNDLE. Every request path is recorded in `requests`.
 */
export async function startInstallerServer(root) {
  const key = join(root, 'server.key')
  const cert = join(root, 'server.crt')
  execFileSync(
    'openssl',
    ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
    { stdio: 'pipe' },
  )
  const script = `#!/bin/sh
set -e
echo "installing the uv stand-in"
mkdir -p "$HOME/.local/bin"
cat > "$HOME/.local/bin/uv" <<'UV'
${fakeUv()}UV
chmod +x "$HOME/.local/bin/uv"
echo "uv installed"
`
  const requests = []
  // `failing` true: the installer answers 503, as an unreachable mirror does.
  const state = { failing: false }
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    requests.push(req.url)
    if (req.url === '/uv/install.sh' && state.failing) res.writeHead(503).end()
    else if (req.url === '/uv/install.sh') res.writeHead(200, { 'Content-Type': 'text/x-sh' }).end(script)
    else res.writeHead(404).end()
  })
  await new Promise((done) => server.listen(0, '127.0.0.1', done))
  const { port } = server.address()
  return {
    url: `https://127.0.0.1:${port}/uv/install.sh`,
    caFile: cert,
    requests,
    setFailing: (failing) => {
      state.failing = failing
    },
    close: () => new Promise((done) => server.close(done)),
  }
}

/** Builds the page into a new folder with the given build settings (VITE_* names). */
export async function buildPage(settings) {
  const outDir = mkdtempSync(join(tmpdir(), 'studio-doctor-page-'))
  const saved = {}
  for (const [name, value] of Object.entries(settings)) {
    saved[name] = process.env[name]
    process.env[name] = value
  }
  try {
    await build({ root: uiDir, configFile: join(uiDir, 'vite.config.ts'), logLevel: 'warn', build: { outDir, emptyOutDir: true } })
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name]
      else process.env[name] = value
    }
  }
  return outDir
}

/** A deployment configuration whose every address is a closed loopback port; returns its path. */
export function writeLoopbackConfig(root) {
  const file = join(root, 'studio-config.json')
  writeFileSync(
    file,
    JSON.stringify({
      oss_bucket: 'test',
      oss_endpoint: 'localhost:9',
      manifest_url: 'https://127.0.0.1:9/studio/releases/latest.json',
      code_repository_url: 'https://127.0.0.1:9/corvanthe/lerobot_corvanthe.git',
      fallback_workspace_dir: join(root, 'no-fallback'),
    }),
  )
  return file
}
