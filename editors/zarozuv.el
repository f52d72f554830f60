;;; zarozuv.el --- lay out MOX assembler buffers with zarozuv  -*- lexical-binding: t -*-

;; M-x zarozuv-buffer lays out the buffer with "zarozuv -", by the settings
;; of the buffer's file (.editorconfig: zarozuv_rules,
;; zarozuv_command_column).  When zarozuv refuses (a line that would lose text past 255 characters), the buffer
;; stays as it is and the message is shown.  Load it from your init file:
;;   (load "/path/to/zarozuv.el")
;;   (add-hook 'asm-mode-hook
;;             (lambda () (add-hook 'before-save-hook #'zarozuv-buffer nil t)))

(defvar zarozuv-program "zarozuv"
  "The zarozuv command.")

(defvar zarozuv-arguments nil
  "Options given before \"-\", such as (\"--safe\").")

(defun zarozuv-buffer ()
  "Lay out the current buffer with zarozuv, keeping it when zarozuv fails."
  (interactive)
  (let ((out (generate-new-buffer " *zarozuv*"))
        (errors (make-temp-file "zarozuv"))
        (coding-system-for-read buffer-file-coding-system)
        (coding-system-for-write buffer-file-coding-system))
    (unwind-protect
        (if (zerop (apply #'call-process-region (point-min) (point-max) zarozuv-program
                          nil (list out errors) nil
                          (append zarozuv-arguments
                                  (when buffer-file-name
                                    (list "--stdin-filename" buffer-file-name))
                                  '("-"))))
            (replace-buffer-contents out)
          (message "%s"
                   (with-temp-buffer
                     (insert-file-contents errors)
                     (string-trim (buffer-string)))))
      (kill-buffer out)
      (delete-file errors))))

(provide 'zarozuv)
;;; zarozuv.el ends here
