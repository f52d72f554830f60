" :Zarozuv lays out the buffer with zarozuv, by the settings of the
" buffer's file (.editorconfig: zarozuv_rules, zarozuv_command_column).
" When zarozuv refuses (a line that would lose text past 255 characters),
" the buffer stays as it is and the message is shown. Source this file from
" your vimrc, or copy it into ~/.vim/plugin/.
function! s:Zarozuv(args) abort
  let l:lines = getline(1, '$')
  let l:name = expand('%:p')
  let l:settings = empty(l:name) ? '' : ' --stdin-filename ' . shellescape(l:name)
  " The last item is followed by no line end of its own: an empty one more.
  let l:out = systemlist('zarozuv ' . a:args . l:settings . ' -', l:lines + [''])
  if v:shell_error
    echohl ErrorMsg | echomsg join(l:out, ' ') | echohl None
    return
  endif
  if l:out ==# l:lines
    return
  endif
  let l:view = winsaveview()
  call setline(1, l:out)
  if line('$') > len(l:out)
    silent execute (len(l:out) + 1) . ',$delete _'
  endif
  call winrestview(l:view)
endfunction
command! -nargs=? Zarozuv call s:Zarozuv(<q-args>)
