import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, reactive, ref } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import {
  Button,
  CommandPreview,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Progress,
  Switch,
  cn,
} from './index'
import { propsWithout } from './cn'

let mounted: VueWrapper[] = []
function track<T extends VueWrapper>(wrapper: T): T {
  mounted.push(wrapper)
  return wrapper
}
afterEach(() => {
  for (const wrapper of mounted) wrapper.unmount()
  mounted = []
  document.body.innerHTML = ''
  vi.restoreAllMocks()
  vi.useRealTimers()
})

// An owner as every dialog of the page is written: it holds the flag and closes
// on the dialog's `close`.
function mountOwnedDialog() {
  const closes = ref(0)
  const open = ref(true)
  const Owner = defineComponent({
    setup() {
      return () =>
        h('div', [
          h('button', { id: 'behind' }, 'behind'),
          h(
            Dialog,
            {
              open: open.value,
              onClose: () => {
                closes.value += 1
                open.value = false
              },
            },
            () =>
              h(DialogContent, null, () => [
                h(DialogHeader, null, () => [
                  h(DialogTitle, null, () => 'Title'),
                  h(DialogDescription, null, () => 'Description'),
                ]),
                h('input', { id: 'inside' }),
                h(DialogFooter, null, () => h('button', { id: 'cancel', onClick: () => (open.value = false) }, 'Cancel')),
              ]),
          ),
        ])
    },
  })
  const wrapper = track(mount(Owner, { attachTo: document.body }))
  return { wrapper, closes, open }
}

function panel(): HTMLElement | null {
  return document.querySelector('[role="dialog"]')
}

describe('Dialog', () => {
  it('is non-modal: no dimming layer, the page behind stays usable', async () => {
    mountOwnedDialog()
    await flushPromises()
    expect(panel()).not.toBeNull()
    expect(panel()!.getAttribute('aria-modal')).toBeNull()
    expect(document.querySelectorAll('[data-state="open"]')).toHaveLength(1)
    expect(document.body.style.pointerEvents).not.toBe('none')
  })

  it.each([
    ['Escape', async () => {
      const target = document.activeElement ?? document.body
      target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
      await flushPromises()
      // a closed dialog no longer listens
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    }],
    ['a press outside', async () => {
      // the outside listener is installed a tick after opening
      await new Promise((r) => setTimeout(r, 10))
      document.getElementById('behind')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    }],
    ['the cross', async () => {
      const cross = [...panel()!.querySelectorAll('button')].find((b) => b.textContent?.includes('Close'))
      cross!.click()
    }],
  ])('closing by %s sends close to the owner once', async (_how, act) => {
    const { closes, open } = mountOwnedDialog()
    await flushPromises()
    await act()
    await flushPromises()
    expect(closes.value).toBe(1)
    expect(open.value).toBe(false)
    await flushPromises()
    // the panel stays in the document, hidden
    const hidden = panel() ?? document.querySelector('[data-state="closed"]')
    expect(hidden).not.toBeNull()
  })

  it('Escape closes only the topmost of two open dialogs', async () => {
    const closed: string[] = []
    const open = ref({ first: true, second: true })
    const dialog = (name: 'first' | 'second') =>
      h(Dialog, { open: open.value[name], onClose: () => { closed.push(name); open.value[name] = false } }, () =>
        h(DialogContent, null, () => [h(DialogTitle, null, () => name), h('input', { id: name })]),
      )
    track(mount(defineComponent({ setup: () => () => h('div', [dialog('first'), dialog('second')]) }), { attachTo: document.body }))
    await flushPromises()
    document.getElementById('second')!.focus()
    document.getElementById('second')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(closed).toEqual(['second'])
  })

  it('a press inside the panel does not close it', async () => {
    const { closes } = mountOwnedDialog()
    await flushPromises()
    await new Promise((r) => setTimeout(r, 10))
    document.getElementById('inside')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    await flushPromises()
    expect(closes.value).toBe(0)
  })

  it('names the panel by its title and description', async () => {
    mountOwnedDialog()
    await flushPromises()
    const labelled = document.getElementById(panel()!.getAttribute('aria-labelledby')!)
    const described = document.getElementById(panel()!.getAttribute('aria-describedby')!)
    expect(labelled?.textContent).toBe('Title')
    expect(described?.textContent).toBe('Description')
  })
})

describe('Input', () => {
  it.each([
    ['text', 'abc', 'abc'],
    ['text', '', ''],
    ['number', '42', 42],
    ['number', '', 0],
    ['number', '1.5', 1.5],
  ])('a %s field edited to %j sends %j', async (type, text, value) => {
    const wrapper = track(mount(Input, { props: { type, modelValue: type === 'number' ? 7 : 'x' } }))
    await wrapper.find('input').setValue(text)
    expect(wrapper.emitted('update:modelValue')!.at(-1)).toEqual([value])
  })
})

describe('Switch and Button', () => {
  it('a switch toggles on click and reports its state', async () => {
    const wrapper = track(mount(Switch, { props: { modelValue: false } }))
    const root = wrapper.find('button')
    expect(root.attributes('role')).toBe('switch')
    expect(root.attributes('aria-checked')).toBe('false')
    await root.trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([[true]])
  })

  it('a disabled switch and a disabled button do not react', async () => {
    const onClick = vi.fn()
    const sw = track(mount(Switch, { props: { modelValue: false, disabled: true } }))
    const button = track(mount(Button, { props: { disabled: true }, attrs: { onClick }, slots: { default: 'Go' } }))
    await sw.find('button').trigger('click')
    await button.find('button').trigger('click')
    expect(sw.emitted('update:modelValue')).toBeUndefined()
    expect(onClick).not.toHaveBeenCalled()
    expect(button.find('button').attributes('type')).toBe('button')
  })

  it("lets the caller's class win over the widget's own", () => {
    const wrapper = track(mount(Button, { props: { class: 'h-14 bg-violet-600' }, slots: { default: 'Go' } }))
    const classes = wrapper.find('button').classes()
    expect(classes).toContain('h-14')
    expect(classes).toContain('bg-violet-600')
    expect(classes).not.toContain('h-10')
    expect(classes).not.toContain('bg-blue-600')
    expect(cn('px-4 text-sm', 'px-2')).toBe('text-sm px-2')
  })

  it('hands on every prop but its own styling, following later changes', () => {
    const props = reactive({ class: 'x', indicatorClass: 'y', max: 50, as: 'div' })
    const forwarded = propsWithout(props, 'class', 'indicatorClass')
    expect(forwarded.value).toEqual({ max: 50, as: 'div' })
    props.max = 80
    expect(forwarded.value).toEqual({ max: 80, as: 'div' })
    expect(props.class).toBe('x')
  })
})

describe('Progress', () => {
  it.each([
    [40, 'translateX(-60%)'],
    [0, 'translateX(-100%)'],
    [undefined, 'translateX(-100%)'],
    [100, 'translateX(-0%)'],
    [250, 'translateX(-0%)'],
  ])('value %s shifts the bar by %s', (value, transform) => {
    const wrapper = track(mount(Progress, { props: { modelValue: value, max: 10 } }))
    const bar = wrapper.find<HTMLElement>('[style*="transform"]').element
    expect(bar.style.transform).toBe(transform)
  })
})

describe('CommandPreview', () => {
  const command = '/ws/.venv/bin/python examples/corvanthe/record_bi.py --task="Pick it"'
  let writeText: ReturnType<typeof vi.fn>

  beforeEach(() => {
    writeText = vi.fn().mockResolvedValue(undefined)
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText } as unknown as Clipboard)
  })

  async function expanded() {
    const wrapper = track(mount(CommandPreview, { props: { command }, attachTo: document.body }))
    expect(wrapper.text()).toContain('查看底层执行命令 (开发者选项)')
    expect(wrapper.text()).not.toContain(command)
    await wrapper.find('button').trigger('click')
    expect(wrapper.text()).toContain('收起底层执行命令')
    expect(wrapper.text()).toContain(command)
    return wrapper
  }

  it('copies the command without the prompt and keeps 已复制 until 2 s after the last copy', async () => {
    vi.useFakeTimers()
    const wrapper = await expanded()
    const copy = wrapper.find('[data-testid="command-preview-copy"]')
    expect(copy.text()).toBe('复制')

    await copy.trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(command)
    expect(copy.text()).toBe('已复制')

    await vi.advanceTimersByTimeAsync(1500)
    await copy.trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(1500)
    expect(copy.text()).toBe('已复制')
    await vi.advanceTimersByTimeAsync(600)
    expect(copy.text()).toBe('复制')

    await wrapper.find('button').trigger('click')
    expect(wrapper.text()).toContain('查看底层执行命令 (开发者选项)')
  })

  it("falls back to the document's copy command when the clipboard refuses", async () => {
    writeText.mockRejectedValue(new DOMException('denied', 'NotAllowedError'))
    const copied: string[] = []
    const execCommand = vi.fn((name: string) => {
      copied.push(name, document.querySelector('textarea')?.value ?? '')
      return true
    })
    Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true })
    const wrapper = await expanded()
    await wrapper.find('[data-testid="command-preview-copy"]').trigger('click')
    await flushPromises()
    expect(execCommand).toHaveBeenCalledWith('copy')
    expect(copied).toEqual(['copy', command])
    expect(document.querySelector('textarea')).toBeNull()
    expect(wrapper.find('[data-testid="command-preview-copy"]').text()).toBe('已复制')
  })

  it('does nothing where the page has no clipboard interface', async () => {
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue(undefined as unknown as Clipboard)
    const wrapper = await expanded()
    await wrapper.find('[data-testid="command-preview-copy"]').trigger('click')
    await flushPromises()
    await nextTick()
    expect(wrapper.find('[data-testid="command-preview-copy"]').text()).toBe('复制')
  })
})
