// The GTK wizard; see gtk_ui.h.
#include "gtk_ui.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog_kinds.h"
#include "gtk_theme.h"
#include "tutils_string.h"

using namespace dialog_kinds;

namespace {

// The settings state while a running-applications page waits.
constexpr int kWaitingForApps = 32;

bool isCancel(const BUTTONINFO& b) { return ActionIs(b, "Cancel"); }
bool isHelp(const BUTTONINFO& b) { return ActionIs(b, "Help"); }

// Where a button goes in the row: Cancel, Back, Next, the rest.
int buttonRank(const BUTTONINFO& b) {
  if (isCancel(b)) return 0;
  if (IsBackward(b)) return 1;
  if (IsForward(b)) return 2;
  return 3;
}

// Template texts end lines with CR LF.
std::string withoutCarriageReturns(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// An empty name is skipped, so it does not blank the name GTK gives the widget by itself.
void setAccessibleName(GtkWidget* widget, const std::string& name) {
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (accessible != nullptr && !name.empty()) atk_object_set_name(accessible, name.c_str());
}

// The returned list is a copy owned by the caller, so destroying a child, which takes it out of
// the container, does not disturb the walk. Freeing the list afterwards frees its nodes and not
// the widgets.
void clearContainer(GtkWidget* container) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
}

// The default branch also serves TASK_UNREACHED, which redrawTasks passes for steps the engine has
// not reported yet.
const char* taskMark(TASKSTATUS status) {
  switch (status) {
    case TASK_CURRENT: return "\u25B6";           // the step running now
    case TASK_FINISHED: return "\u2714";          // done
    case TASK_FINISHED_ERRORS: return "\u2716";   // done, with errors
    case TASK_INACTIVE: return "\u2013";          // skipped
    default: return "\u25CB";                     // still to come
  }
}

}  // namespace

// Prepares the Next, Back and Cancel buttons that addButtons uses for a page without buttons of
// its own. The memset leaves the members not set here zero, so nothing undefined reaches the flag
// tests. The three live in the object because the button slots and pageButtons_ keep pointers to
// them for as long as the page stands.
GtkUI::GtkUI(InstallExchangeInfo& engine, bool ignoreErrors)
    : WizardUI(engine, false, ignoreErrors) {
  std::memset(fallback_, 0, sizeof(fallback_));
  tutils_strcpy_n(fallback_[0].label, "&Next", sizeof(fallback_[0].label));
  fallback_[0].flags = kHasShift | kDefault;
  fallback_[0].dialogShift = 1;
  tutils_strcpy_n(fallback_[1].label, "&Back", sizeof(fallback_[1].label));
  fallback_[1].flags = kHasShift;
  fallback_[1].dialogShift = -1;
  tutils_strcpy_n(fallback_[2].label, "&Cancel", sizeof(fallback_[2].label));
  fallback_[2].flags = kHasAction;
  tutils_strcpy_n(fallback_[2].action, "Cancel", sizeof(fallback_[2].action));
  const char* hold = std::getenv("TOLVA_GTK_HOLD_AT");
  // An empty value leaves the hold off. Text that is not a number becomes 0 through atoi, which
  // holds at the first progress report of an action.
  if (hold != nullptr && hold[0] != '\0') holdAt_ = std::atoi(hold);
}

// The timer goes first because its callback uses this object, and the window goes before the slots
// because the signal handlers of its widgets hold pointers to them. The last two unrefs give back
// the object's own references to the message store and the theme's style provider.
GtkUI::~GtkUI() {
  if (pollTimer_ != 0) g_source_remove(pollTimer_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  for (auto* s : buttonSlots_) delete s;
  for (auto* s : fieldSlots_) delete s;
  if (messages_ != nullptr) g_object_unref(messages_);
  if (css_ != nullptr) g_object_unref(css_);
}

// Runs the waiting GTK events without blocking, so the window redraws and takes clicks while the
// engine works on the same thread. Handlers and idle callbacks run from inside this call, so a
// method that pumps can be re-entered by a click; runPress and pollCondition test busy_ for that
// reason.
void GtkUI::pump() const {
  // Bounded, so that a stream of redraws cannot keep an action waiting.
  for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

// The text goes to stderr before the box is opened, so it is on record even without a window or
// while the box waits. Passing it through "%s" keeps a percent sign in it from being read as a
// format.
void GtkUI::diag(const std::string& text) {
  std::fprintf(stderr, "tolva-gtk: %s\n", text.c_str());
  std::fflush(stderr);
  if (window_ == nullptr) return;
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                        GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Problem");
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

// Builds the frame that stays for the whole run: title, page area and button row, with separators
// between. buildPage later empties and refills the page area and the row, but the frame, the
// message store and the style provider are made once, here. It must run before the first page,
// because applyTheme loads into css_ and messageList shows messages_.
void GtkUI::buildWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "tolva");
  char name[520] = "", version[520] = "";
  engine_.GetAppName(name, sizeof(name));
  engine_.GetAppFullVer(version, sizeof(version));
  std::string title = std::string(engine_.IsUninstall() ? "Uninstalling " : "Installing ") +
                      (name[0] != '\0' ? name : "the product");
  if (version[0] != '\0' && !engine_.IsUninstall()) title += std::string(" ") + version;
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  // Before the first page the current dialog can be negative, so the size is taken from dialog 0.
  // A width or height of zero or less falls back to 500 by 390.
  int first = engine_.GetCurDlg() < 0 ? 0 : engine_.GetCurDlg();
  int w = engine_.GetDialogWidth(first), h = engine_.GetDialogHeight(first);
  gtk_window_set_default_size(GTK_WINDOW(window_), w > 0 ? w : 500, h > 0 ? h : 390);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(windowDeleted), this);

  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), outer);
  title_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(title_), 0);
  gtk_widget_set_margin_start(title_, 16);
  gtk_widget_set_margin_top(title_, 12);
  gtk_widget_set_margin_bottom(title_, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(title_), "title");
  gtk_box_pack_start(GTK_BOX(outer), title_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  page_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(page_), "page");
  for (auto side : {&gtk_widget_set_margin_start, &gtk_widget_set_margin_end}) side(page_, 16);
  gtk_widget_set_margin_top(page_, 12);
  gtk_widget_set_margin_bottom(page_, 12);
  gtk_box_pack_start(GTK_BOX(outer), page_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  buttons_ = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons_), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons_), 6);
  gtk_container_set_border_width(GTK_CONTAINER(buttons_), 10);
  gtk_box_pack_start(GTK_BOX(outer), buttons_, FALSE, FALSE, 0);

  // One store serves the message lists of all pages, so lines already logged are still there when
  // a page is rebuilt with a new view.
  messages_ = gtk_list_store_new(1, G_TYPE_STRING);
  css_ = gtk_css_provider_new();
  // The provider is registered with the screen once; changing page reloads its contents and does
  // not add another provider.
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_),
                                            GTK_STYLE_PROVIDER(css_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The page title stands out whatever the theme.
  GtkCssProvider* fixed = gtk_css_provider_new();
  gtk_css_provider_load_from_data(fixed, "label.title { font-weight: bold; font-size: 130%; }", -1,
                                  nullptr);
  // One step below the theme's priority, so a theme rule for the same property of the title wins
  // over this one.
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(fixed),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
  // The screen keeps its own reference, so the style stays in force after this one is dropped.
  g_object_unref(fixed);
}

// Loading replaces what the provider held before, so the previous page's colours do not linger. An
// empty sheet clears them and leaves the system theme in charge.
void GtkUI::applyTheme(int dlg, int sub) {
  const std::string css = ThemeCss(engine_, dlg, sub);
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
}

// Runs the wizard from start to finish. A failed checkStart returns 1 before a window exists. The
// frame is shown and drawn before the first page is entered, since entering it may already start
// work. The loop then sleeps until an event comes, and ends once the run is over or closed_ is
// set. Only the outcome kDone gives 0.
int GtkUI::StartUI() {
  if (!checkStart()) return 1;
  buildWindow();
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  pump();
  enterFirstPage();
  while (running() && !closed_) gtk_main_iteration_do(TRUE);
  decideOutcome(closed_);
  return outcome_ == Outcome::kDone ? 0 : 1;
}

// Clearing window_ is what tells callbacks still queued that the wizard has gone: runPress and
// closeLater test it and return. The closing pump lets GTK carry out the removal and lets such
// callbacks run out. The slots stay until the destructor.
void GtkUI::EndUI() {
  if (pollTimer_ != 0) g_source_remove(pollTimer_);
  pollTimer_ = 0;
  if (window_ != nullptr) gtk_widget_destroy(window_);
  window_ = nullptr;
  pump();
}

// A request to hide does nothing, because buildPage clears the old page itself when the next one
// is shown.
void GtkUI::ShowUIElements(int dlg, int sub, bool show) {
  if (!show || window_ == nullptr) return;
  buildPage(dlg, sub);
  pump();
}

// Replaces the page area and the button row with those of page (dlg, sub). The order matters: the
// poll timer stops first, then the widgets go, and after them the slots their handlers point to.
// An unknown page returns before anything is cleared, so the page on screen stays as it is.
void GtkUI::buildPage(int dlg, int sub) {
  const DLGINFO* page = engine_.GetDialogInfo(dlg, sub);
  if (page == nullptr) return;
  if (pollTimer_ != 0) g_source_remove(pollTimer_);
  pollTimer_ = 0;
  clearContainer(page_);
  clearContainer(buttons_);
  conditionals_.clear();
  pageButtons_.clear();
  for (auto* s : buttonSlots_) delete s;
  for (auto* s : fieldSlots_) delete s;
  buttonSlots_.clear();
  fieldSlots_.clear();
  // These point into the widgets just destroyed. Null tells SetOverallProgress, SetDestination and
  // redrawTasks that the page has no such element, until addControl sets them again.
  progress_ = destination_ = tasksBox_ = nullptr;
  listViews_.clear();

  const DLGINFO* parent = engine_.GetDialogInfo(dlg, -1);
  // The template's own heading (a caption, or the task's label) where it
  // gives one; otherwise a sub-dialog goes under its dialog's name.
  std::string heading = PageHeading(dlg, sub);
  // A heading equal to the page's own name means the template gave nothing better, so the parent
  // dialog's name is used. For a main page, sub is -1 and parent is the page itself, so the
  // exchange changes nothing.
  if (parent != nullptr && heading == PageTitle(page->name)) heading = PageTitle(parent->name);
  gtk_label_set_text(GTK_LABEL(title_), heading.c_str());
  applyTheme(dlg, sub);

  bool hasList = false;
  // A sub-dialog stands inside its dialog: the dialog's own controls (its
  // task list) come first.
  if (sub >= 0 && parent != nullptr) {
    for (int i = 0; i < parent->controls.Count(); ++i) addControl(page_, dlg, -1, parent->controls[i]);
  }
  for (int i = 0; i < page->controls.Count(); ++i) {
    // Captions are left out here because the heading above the page already shows the text.
    if (!IsCaption(page->controls[i])) addControl(page_, dlg, sub, page->controls[i]);
    if (page->controls[i].type == kList) hasList = true;
  }
  GtkWidget* fields = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_style_context_add_class(gtk_widget_get_style_context(fields), "fields");
  if (showsInstallTypes(dlg, sub)) addInstallTypes(fields);
  for (int i = 0; i < engine_.GetFieldCount(dlg, sub); ++i) {
    FIELDINFO* f = engine_.GetField(dlg, i, sub);
    if (f != nullptr) addField(fields, f);
  }
  gtk_box_pack_start(GTK_BOX(page_), fields, FALSE, FALSE, 0);
  // The programs a running-applications page waits for go into the message
  // list; a page without one gets it here.
  const bool waitsForApps = engine_.GetStateSettings() == kWaitingForApps ||
                            std::strcmp(page->name, "RunningApps") == 0;
  if (waitsForApps && !hasList) messageList(page_);
  addButtons(dlg, sub);
  gtk_widget_show_all(page_);
  gtk_widget_show_all(buttons_);
  // Must follow the two show_all calls, which make every widget visible, including those whose
  // condition does not hold. It must also come before focusFirst, so that the focus is not put on
  // an element about to be hidden.
  refreshConditions(nullptr);
  focusFirst();
  // Fires once a second and repeats, since pollCondition returns TRUE, until the next buildPage or
  // EndUI removes it.
  if (waitsForApps) pollTimer_ = g_timeout_add(1000, pollCondition, this);
  // New buttons start out enabled. When the engine changes page in the middle of an action, they
  // have to be disabled again, all but Cancel.
  if (busy_ && inAction_) setBusy(true);
}

// Adds one template control to box. Text, lines and images share the tail, which packs them at
// their natural height; scrolling kinds pack themselves with room to grow and return early. Kinds
// with a condition are entered in conditionals_ with it, so refreshConditions can show or hide
// them. Empty text, missing data or an unknown type adds nothing.
void GtkUI::addControl(GtkWidget* box, int dlg, int, const UICTRL& c) {
  const char* content = c.content.c_str() != nullptr ? c.content.c_str() : "";
  GtkWidget* w = nullptr;
  switch (c.type) {
    case kText: {
      if (content[0] == '\0') return;
      w = gtk_label_new(withoutCarriageReturns(ExpandReferences(content)).c_str());
      gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(w), 70);
      gtk_label_set_xalign(GTK_LABEL(w), 0);
      break;
    }
    case kHLine:
      w = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
      break;
    case kImage: {
      int size = 0;
      TUtils::PtrArray<unsigned char> data = engine_.GetAliasData(content, size);
      if (data.GetBuf() == nullptr || size <= 0) return;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      GdkPixbuf* pixbuf = nullptr;
      if (gdk_pixbuf_loader_write(loader, data.GetBuf(), static_cast<gsize>(size), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      }
      if (pixbuf != nullptr) w = gtk_image_new_from_pixbuf(pixbuf);
      // The loader owns the pixbuf and the image widget has taken its own reference by now, so the
      // loader may go. Data that could not be decoded leaves w null, and the control is left out.
      g_object_unref(loader);
      if (w == nullptr) return;
      setAccessibleName(w, c.name[0] != '\0' ? c.name : content);
      break;
    }
    case kRichEditText: {
      int size = 0;
      TUtils::PtrArray<unsigned char> data = engine_.GetAliasData(content, size);
      if (data.GetBuf() == nullptr || size <= 0) return;
      std::string text(reinterpret_cast<const char*>(data.GetBuf()), static_cast<size_t>(size));
      // GTK text buffers take only UTF-8, and a template's text may be in another encoding. Bytes
      // that do not fit are replaced, so the rest of the text can still be read.
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = fixed;
        g_free(fixed);
      }
      GtkWidget* view = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
      gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 6);
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)),
                               withoutCarriageReturns(text).c_str(), -1);
      setAccessibleName(view, c.name[0] != '\0' ? c.name : std::string(content) + " text");
      w = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(w), GTK_SHADOW_IN);
      gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(w), 140);
      gtk_container_add(GTK_CONTAINER(w), view);
      gtk_box_pack_start(GTK_BOX(box), w, TRUE, TRUE, 0);
      conditionals_.push_back(Conditional{w, c.condition, ""});
      return;
    }
    case kProgress: {
      // The bar, the destination line and a message list share one box and so one condition.
      // progress_ and destination_ are kept because the engine's progress calls arrive later,
      // without naming a page.
      progress_ = gtk_progress_bar_new();
      gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(progress_), TRUE);
      gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_), "0 %");
      setAccessibleName(progress_, "Progress");
      destination_ = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(destination_), 0);
      // Shortening in the middle keeps the start of a long path and its file name in view, and
      // keeps the label from widening the window.
      gtk_label_set_ellipsize(GTK_LABEL(destination_), PANGO_ELLIPSIZE_MIDDLE);
      w = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      gtk_box_pack_start(GTK_BOX(w), progress_, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(w), destination_, FALSE, FALSE, 0);
      // The files copied so far.
      messageList(w);
      gtk_box_pack_start(GTK_BOX(box), w, TRUE, TRUE, 0);
      conditionals_.push_back(Conditional{w, c.condition, ""});
      return;
    }
    case kList:
      w = messageList(box);
      conditionals_.push_back(Conditional{w, c.condition, ""});
      return;
    // No entry in conditionals_ here: redrawTasks tests the conditions of the single items
    // instead.
    case kTaskLB:
      addTaskList(box, dlg);
      return;
    default:
      return;
  }
  gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
  conditionals_.push_back(Conditional{w, c.condition, ""});
}

// Returns the scrolled window, not the view, so that a caller can tie a condition to the whole
// element. The view is remembered in listViews_, which EndDecompress uses to scroll to the newest
// line.
GtkWidget* GtkUI::messageList(GtkWidget* box) {
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(messages_));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "Message", cell, "text", 0,
                                              nullptr);
  setAccessibleName(view, "Messages");
  listViews_.push_back(view);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 90);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  return scroll;
}

// The dialog number is kept because redrawTasks is also called from SetTask and refreshConditions,
// which do not pass it on.
void GtkUI::addTaskList(GtkWidget* box, int dlg) {
  tasksBox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_style_context_add_class(gtk_widget_get_style_context(tasksBox_), "tasks");
  tasksDlg_ = dlg;
  gtk_box_pack_start(GTK_BOX(box), tasksBox_, FALSE, FALSE, 0);
  redrawTasks();
}

// Joins two sources: the template gives the order, and tasks_ gives what the engine has reported.
// With items A, B and C and a report that A is finished, A gets its tick and reported label, while
// B and C follow with the open circle. A reported item that is inactive or has an empty label gets
// no line.
void GtkUI::redrawTasks() {
  if (tasksBox_ == nullptr) return;
  clearContainer(tasksBox_);
  auto line = [this](TASKSTATUS status, const std::string& label) {
    GtkWidget* l = gtk_label_new((std::string(taskMark(status)) + "  " + label).c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_box_pack_start(GTK_BOX(tasksBox_), l, FALSE, FALSE, 0);
  };
  const int count = engine_.GetTaskInfoCount(tasksDlg_);
  // The whole list in the template's order, so the steps still to come
  // are seen too; items whose conditions leave them out are not shown.
  for (int i = 0; i < count; ++i) {
    const TASKINFO* item = engine_.GetTaskInfo(tasksDlg_, i);
    if (item == nullptr || !holds(item->showCondition)) continue;
    const Task* reported = nullptr;
    for (const auto& t : tasks_) {
      if (t.name == item->name) reported = &t;
    }
    if (reported != nullptr) {
      if (reported->status != TASK_INACTIVE && !reported->label.empty()) {
        line(reported->status, reported->label);
      }
      continue;
    }
    // The enable condition counts only for items without a report; once the engine has reported a
    // step, its status decides.
    if (!holds(item->enableCondition)) continue;
    const char* label = item->unreachedLabel[0] != '\0' ? item->unreachedLabel : item->currentLabel;
    if (label[0] != '\0') line(TASK_UNREACHED, label);
  }
  gtk_widget_show_all(tasksBox_);
}

// The slots carry the type's name as their choice and no field, because installTypeToggled hands
// the name to chooseInstallType and does not write a field's variable.
void GtkUI::addInstallTypes(GtkWidget* box) {
  GtkWidget* group = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  GtkWidget* heading = gtk_label_new("Install type");
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(heading), "field");
  gtk_box_pack_start(GTK_BOX(group), heading, FALSE, FALSE, 0);
  const std::string chosen = chosenInstallType();
  GtkWidget* first = nullptr;
  for (const auto& type : InstallTypes()) {
    GtkWidget* r = first == nullptr
                       ? gtk_radio_button_new_with_label(nullptr, type.name.c_str())
                       : gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first),
                                                                     type.name.c_str());
    if (first == nullptr) first = r;
    // Set before this button's handler is connected, so showing the present choice does not choose
    // it again. With types A and B and B chosen, A starts active as the first of its group;
    // activating B turns A off, and A's handler, already connected, returns because A is inactive.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r), type.name == chosen);
    auto* slot = new FieldSlot{this, nullptr, type.name, nullptr};
    fieldSlots_.push_back(slot);
    g_signal_connect(r, "toggled", G_CALLBACK(installTypeToggled), slot);
    gtk_box_pack_start(GTK_BOX(group), r, FALSE, FALSE, 0);
    if (type.description.empty()) continue;
    // The description under its button, where a screen reader finds it too.
    AtkObject* accessible = gtk_widget_get_accessible(r);
    if (accessible != nullptr) atk_object_set_description(accessible, type.description.c_str());
    GtkWidget* d = gtk_label_new(type.description.c_str());
    gtk_label_set_xalign(GTK_LABEL(d), 0);
    gtk_label_set_line_wrap(GTK_LABEL(d), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(d), 70);
    gtk_widget_set_margin_start(d, 26);
    gtk_style_context_add_class(gtk_widget_get_style_context(d), "dim-label");
    gtk_box_pack_start(GTK_BOX(group), d, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), group, FALSE, FALSE, 0);
}

// Builds the widget for one field, showing the value its engine variable has now: a check box, a
// radio group, or an entry with an optional browse button. Other types add nothing. In each shape
// the value is set before the signal is connected, so building a page does not write that value
// back or run triggers.
void GtkUI::addField(GtkWidget* box, FIELDINFO* f) {
  GtkWidget* w = nullptr;
  const std::string value = var(f->variable);
  const std::string label = f->label[0] != '\0' ? f->label : f->variable;
  if (IsCheckBox(*f)) {
    w = gtk_check_button_new_with_label(label.c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), value == "1");
    auto* slot = new FieldSlot{this, f, std::string(), nullptr};
    fieldSlots_.push_back(slot);
    g_signal_connect(w, "toggled", G_CALLBACK(checkToggled), slot);
  } else if (IsRadio(*f)) {
    w = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    if (f->label[0] != '\0') {
      GtkWidget* l = gtk_label_new(f->label);
      gtk_label_set_xalign(GTK_LABEL(l), 0);
      gtk_style_context_add_class(gtk_widget_get_style_context(l), "field");
      gtk_box_pack_start(GTK_BOX(w), l, FALSE, FALSE, 0);
    }
    GtkWidget* first = nullptr;
    for (const auto& choice : SplitChoices(f->content)) {
      GtkWidget* r = first == nullptr
                         ? gtk_radio_button_new_with_label(nullptr, choice.c_str())
                         : gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first),
                                                                       choice.c_str());
      if (first == nullptr) first = r;
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r), value == choice);
      auto* slot = new FieldSlot{this, f, choice, nullptr};
      fieldSlots_.push_back(slot);
      g_signal_connect(r, "toggled", G_CALLBACK(radioToggled), slot);
      gtk_box_pack_start(GTK_BOX(w), r, FALSE, FALSE, 0);
    }
  } else if (f->type == kDirectory || f->type == kInstallParameter) {
    w = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* l = gtk_label_new(label.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(l), "field");
    gtk_box_pack_start(GTK_BOX(w), l, FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), static_cast<gint>(kMaxValueLength));
    gtk_entry_set_text(GTK_ENTRY(entry), value.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    setAccessibleName(entry, label);
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), entry);
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
    // Only these slots carry an entry. refreshPage and fieldsValid pass over slots without one,
    // and setFieldValue relies on having it.
    auto* slot = new FieldSlot{this, f, std::string(), entry};
    fieldSlots_.push_back(slot);
    g_signal_connect(entry, "changed", G_CALLBACK(entryChanged), slot);
    if (IsDirectory(*f)) {
      GtkWidget* browse = gtk_button_new_with_mnemonic("B_rowse...");
      setAccessibleName(browse, "Browse for " + label);
      g_signal_connect(browse, "clicked", G_CALLBACK(browseClicked), slot);
      gtk_box_pack_start(GTK_BOX(row), browse, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(w), row, FALSE, FALSE, 0);
    // The field shows the value the engine holds, which is valid.
    if (f->validationVariable[0] != '\0') engine_.SetVar(f->validationVariable, "1");
  } else {
    return;
  }
  // The description and the field are wrapped in one box, which becomes w, so the field's
  // conditions hide or grey out both together.
  if (f->description[0] != '\0') {
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* d = gtk_label_new(f->description);
    gtk_label_set_xalign(GTK_LABEL(d), 0);
    gtk_label_set_line_wrap(GTK_LABEL(d), TRUE);
    gtk_box_pack_start(GTK_BOX(outer), d, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), w, FALSE, FALSE, 0);
    w = outer;
  }
  gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
  conditionals_.push_back(Conditional{w, f->condition, f->enable});
}

// Sorts the page's buttons, picks the default one and builds the row. A template order of Next,
// Help, Cancel, Back becomes Help, Cancel, Back, Next. One pass for each rank keeps buttons of
// equal rank in the template's order.
void GtkUI::addButtons(int dlg, int sub) {
  std::vector<const BUTTONINFO*> list;
  for (int i = 0; i < engine_.GetDlgButtonCount(dlg, sub); ++i) {
    const BUTTONINFO* b = engine_.GetDlgButton(dlg, i, sub);
    if (b != nullptr) list.push_back(b);
  }
  // Pages that came without buttons (sub-dialogs usually do) still need a
  // way on: the standard three.
  if (list.empty()) {
    for (const auto& b : fallback_) list.push_back(&b);
  }
  std::vector<const BUTTONINFO*> ordered;
  for (int rank = 0; rank <= 3; ++rank) {
    for (const BUTTONINFO* b : list) {
      if (!isHelp(*b) && buttonRank(*b) == rank) ordered.push_back(b);
    }
  }
  for (const BUTTONINFO* b : list) {
    if (isHelp(*b)) ordered.insert(ordered.begin(), b);
  }
  // The first button flagged as default wins, in the order of the row. Without such a flag the
  // first forward button takes its place, and a page with neither sets no default.
  const BUTTONINFO* byDefault = nullptr;
  for (const BUTTONINFO* b : ordered) {
    if ((b->flags & kDefault) != 0 && byDefault == nullptr) byDefault = b;
  }
  for (const BUTTONINFO* b : ordered) {
    if (byDefault == nullptr && IsForward(*b)) byDefault = b;
  }
  for (const BUTTONINFO* b : ordered) {
    GtkWidget* w = gtk_button_new_with_mnemonic(MnemonicLabel(b->label).c_str());
    setAccessibleName(w, ButtonLabel(b->label, nullptr));
    if ((b->flags & kLinkStyle) != 0) {
      gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
      gtk_style_context_add_class(gtk_widget_get_style_context(w), "link");
    }
    // The slot borrows the button's data, which belongs to the engine or to fallback_. buildPage
    // and the destructor delete the slot alone.
    auto* slot = new ButtonSlot{this, b};
    buttonSlots_.push_back(slot);
    g_signal_connect(w, "clicked", G_CALLBACK(buttonClicked), slot);
    gtk_container_add(GTK_CONTAINER(buttons_), w);
    // A secondary child stands at the opposite end of the row, which sets Help apart from the
    // buttons that move the wizard.
    if (isHelp(*b)) gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(buttons_), w, TRUE);
    pageButtons_.emplace_back(w, b);
    conditionals_.push_back(Conditional{w, b->condition, ""});
    if (b == byDefault) {
      gtk_widget_set_can_default(w, TRUE);
      gtk_window_set_default(GTK_WINDOW(window_), w);
    }
  }
}

// Brings the entries, the task list and the conditions of the current page in line with the engine
// without rebuilding it. A call for another page is ignored, since the widgets here belong to the
// current one. updatingFields_ is up while the entries are set, so that entryChanged does not take
// the engine's own value for typing and run the triggers again.
void GtkUI::refreshPage(int dlg, int sub) {
  if (window_ == nullptr || dlg != engine_.GetCurDlg() || sub != engine_.GetCurSubDlg()) return;
  updatingFields_ = true;
  for (FieldSlot* slot : fieldSlots_) {
    if (slot->entry == nullptr) continue;
    const std::string value = var(slot->field->variable);
    if (value != gtk_entry_get_text(GTK_ENTRY(slot->entry))) {
      gtk_entry_set_text(GTK_ENTRY(slot->entry), value.c_str());
    }
  }
  updatingFields_ = false;
  redrawTasks();
  refreshConditions(nullptr);
  pump();
}

void GtkUI::focusFirst() {
  // The keyboard starts on the page's first field, else on its default
  // button, so Enter or Space does the expected thing at once.
  GList* children = gtk_container_get_children(GTK_CONTAINER(page_));
  bool done = false;
  for (GList* c = children; c != nullptr && !done; c = c->next) {
    // child_focus moves the focus into the child if it can, but it may land on something that is
    // not a field, such as a message list. fieldFocused turns that down and the search goes on
    // with the next child.
    done = gtk_widget_child_focus(GTK_WIDGET(c->data), GTK_DIR_TAB_FORWARD) != FALSE &&
           fieldFocused();
  }
  g_list_free(children);
  if (done) return;
  GtkWidget* def = gtk_window_get_default_widget(GTK_WINDOW(window_));
  if (def != nullptr && gtk_widget_get_visible(def)) gtk_widget_grab_focus(def);
}

// Check boxes and radio buttons are toggle buttons in GTK, so one test covers both. Plain buttons
// do not count.
bool GtkUI::fieldFocused() const {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  return focus != nullptr && (GTK_IS_ENTRY(focus) || GTK_IS_TOGGLE_BUTTON(focus));
}

void GtkUI::refreshConditions(const char* variable) {
  // Conditions are cheap to test, and the engine's change mask leaves
  // buttons out (a licence's Next follows its box), so every element is
  // looked at again; the mask says when the task list needs redrawing.
  const int dlg = engine_.GetCurDlg(), sub = engine_.GetCurSubDlg();
  // A null variable means that no particular one changed; the callers passing null, buildPage and
  // refreshPage, have dealt with the task list already.
  if (variable != nullptr && (engine_.DialogNeedsUpdate(variable, dlg, sub) & 4) != 0) redrawTasks();
  for (const auto& c : conditionals_) {
    gtk_widget_set_visible(c.widget, holds(c.condition.c_str()));
    // An empty enable condition leaves the sensitivity alone. Buttons are entered that way, so
    // what setBusy, EnableButtons or pollCondition decided about them is not undone here.
    if (!c.enable.empty()) gtk_widget_set_sensitive(c.widget, holds(c.enable.c_str()));
  }
  // The default button may just have appeared (a licence's Next).
  GtkWidget* def = gtk_window_get_default_widget(GTK_WINDOW(window_));
  if (def != nullptr && gtk_widget_get_visible(def)) gtk_widget_grab_default(def);
}

// Cancel stays enabled while an action runs, so a click can still reach runPress, which passes it
// to onClose. The page stays enabled too, so its lists and texts can be scrolled meanwhile.
void GtkUI::setBusy(bool busy) {
  for (const auto& [widget, info] : pageButtons_) {
    gtk_widget_set_sensitive(widget, !busy || isCancel(*info));
  }
  gtk_widget_set_sensitive(page_, TRUE);
}

// A mask of 5 is 1 + 4: Back and Cancel are enabled, Next and Help disabled. Buttons of other
// kinds have no bit and keep their state.
void GtkUI::EnableButtons(int mask) {
  for (const auto& [widget, info] : pageButtons_) {
    int bit = IsBackward(*info) ? 1 : IsForward(*info) ? 2 : isCancel(*info) ? 4 : isHelp(*info) ? 8 : 0;
    if (bit != 0) gtk_widget_set_sensitive(widget, (mask & bit) != 0);
  }
}

// Follows the settings state: 1 marks an action as running. The buttons are released only on the
// change from running to not running, so repeated calls outside an action do not enable buttons
// that were disabled for another reason. askCancel, holdIfAsked and buildPage read inAction_.
void GtkUI::UpdateValidation(int dlg, int subDlg) {
  WizardUI::UpdateValidation(dlg, subDlg);
  if (engine_.GetStateSettings() == 1) {
    inAction_ = true;
    setBusy(true);
  } else if (inAction_) {
    inAction_ = false;
    setBusy(false);
  }
  pump();
}

void GtkUI::Idle() const { pump(); }

void GtkUI::ClearTasks() { tasks_.clear(); }

// Asks whether to cancel and returns true for Yes alone; closing the box or pressing Escape counts
// as No. When called during an action, it runs inside one of that action's pumps, so the action
// stands still until the user answers.
bool GtkUI::askCancel() {
  GtkWidget* d = gtk_message_dialog_new(
      GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      engine_.IsUninstall() ? "Do you really want to cancel the uninstallation?"
                            : "Do you really want to cancel the installation?");
  // What a Yes will do: the copy, while it still copies files, ends after
  // the current one and is undone; once every file is copied the
  // installation is completed (as the outcome then counts it).
  const bool undoes = inAction_ && copying() && copyStillStoppable();
  if (inAction_) {
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(d), "%s",
        undoes      ? "The file being copied is finished first; then what was installed is undone."
        : copying() ? "Every file is copied already: the installation is completed first, then the wizard ends."
                    : "The current step is finished first; then the wizard ends.");
  }
  gtk_window_set_title(GTK_WINDOW(d), "Cancel");
  gtk_dialog_add_buttons(GTK_DIALOG(d), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
  // No is the default, so an Enter pressed out of habit does not cancel.
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_NO);
  const int answer = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  pump();
  // The stop is promised just when the text shown said the installation would be undone, so that
  // what happens matches what the user agreed to.
  if (answer == GTK_RESPONSE_YES && undoes) promiseStop();
  return answer == GTK_RESPONSE_YES;
}

// Returns 1 to go ahead with the cancel and 0 to carry on. Without a window there is nobody to
// ask, and during cancelAfterAction the user has already said Yes in onClose, so both give 1 at
// once.
int GtkUI::ConfirmCancel() {
  // Once the work is done there is nothing left to cancel, so nothing to
  // ask: the run ends as done.
  if (cancelWithoutAsking_ || window_ == nullptr || workDone()) return 1;
  return askCancel() ? 1 : 0;
}

// Carries out a cancel the user confirmed while an action was running. The flag is up just for
// this one engine call, so a later cancel asks again.
void GtkUI::cancelAfterAction() {
  cancelPending_ = false;
  cancelWithoutAsking_ = true;
  engine_.EvCancel(this);
  cancelWithoutAsking_ = false;
}

void GtkUI::holdIfAsked(int percent) {
  // Test seam: once, at the given progress of an action, wait here (the
  // window answering) until the user has answered a cancel confirmation,
  // so a test can press Cancel in the middle of the copy without a race.
  if (holdAt_ < 0 || !inAction_ || percent < holdAt_) return;
  // The last entries can already count as 100 % while they are written;
  // a hold at 100 % means once every file is copied.
  if (holdAt_ >= 100 && copyStillStoppable()) return;
  // Cleared before waiting, so the hold happens once, even if progress is reported again from
  // inside the wait. onClose sets answered_ once the question has been answered.
  holdAt_ = -1;
  answered_ = false;
  // The clock counts microseconds, so this gives up after one minute. The loop below polls with a
  // short sleep and does not block, since a blocking wait would miss the deadline if no event
  // came.
  const gint64 until = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!answered_ && g_get_monotonic_time() < until) gtk_main_iteration_do(FALSE), g_usleep(2000);
}

// The bar takes a value from 0 to 100, so -5 shows as 0 and 130 as 100. holdIfAsked gets the
// figure as reported.
void GtkUI::SetOverallProgress(int percent) {
  if (progress_ != nullptr) {
    const int p = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), p / 100.0);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_), (std::to_string(p) + " %").c_str());
  }
  pump();
  holdIfAsked(percent);
}

// There is no bar for the single file; the call is used to keep the window answering during a long
// one.
void GtkUI::SetCurrentProgress(int) { pump(); }

void GtkUI::SetDestination(const char* text) {
  if (destination_ != nullptr && text != nullptr) {
    // A path on Linux can hold bytes that are not UTF-8, which a GTK label cannot show, so they
    // are replaced in the copy on display.
    gchar* valid = g_utf8_make_valid(text, -1);
    gtk_label_set_text(GTK_LABEL(destination_), valid);
    g_free(valid);
  }
  pump();
}

// Logs one line and scrolls to it. The line is kept unchanged in allMessages_, while the store
// gets a copy made valid for display. A null line adds nothing and only lets the window catch up.
void GtkUI::EndDecompress(const char* line, bool refresh) {
  if (line != nullptr) {
    allMessages_.emplace_back(line);
    if (messages_ != nullptr) {
      gchar* valid = g_utf8_make_valid(line, -1);
      GtkTreeIter it;
      // Position -1 appends the row. The store makes its own copy of the string, so valid can be
      // freed straight after.
      gtk_list_store_insert_with_values(messages_, &it, -1, 0, valid, -1);
      g_free(valid);
      // The newest line stays in sight, as in a log.
      GtkTreePath* last = gtk_tree_model_get_path(GTK_TREE_MODEL(messages_), &it);
      for (GtkWidget* view : listViews_) {
        // A view that is not realized has no window to scroll yet, so it is passed over.
        if (gtk_widget_get_realized(view)) {
          gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), last, nullptr, FALSE, 0, 0);
        }
      }
      gtk_tree_path_free(last);
    }
  }
  (void)refresh;
  pump();
}

// Empties what is on display; allMessages_ keeps its lines.
void GtkUI::ClearList() {
  if (messages_ != nullptr) gtk_list_store_clear(messages_);
}

// Shows the text with an OK button and returns 1 once it is closed, however that was done. Without
// a window the text goes to stderr, again with 1; a null text shows nothing and gives 0.
int GtkUI::MessageBox(const char* text, int) {
  if (text == nullptr) return 0;
  if (window_ == nullptr) {
    std::fprintf(stderr, "tolva-gtk: %s\n", text);
    return 1;
  }
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                        GTK_BUTTONS_OK, "%s", text);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return 1;
}

void GtkUI::ProgressStart() {
  if (progress_ != nullptr) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
  pump();
}

void GtkUI::ProgressEnd() { pump(); }

// Records a step by name: a known name is updated in place, a new one is added, and a null name
// counts as the empty one. The order in tasks_ does not affect the display, because redrawTasks
// follows the template.
void GtkUI::SetTask(const char* name, const char* label, TASKSTATUS status) {
  std::string n = name != nullptr ? name : "";
  bool found = false;
  for (auto& t : tasks_) {
    if (t.name == n) {
      t.label = label != nullptr ? label : "";
      t.status = status;
      found = true;
    }
  }
  if (!found) tasks_.push_back(Task{n, label != nullptr ? label : "", status});
  redrawTasks();
  pump();
}

void GtkUI::ShowHelp(const char* url) {
  if (url != nullptr && url[0] != '\0') MessageBox((std::string("Help: ") + url).c_str(), 1);
}

// A nonzero result from GetInstallHelpURL or an empty address counts as having no help. If EvHelp
// returns nonzero, the address itself is shown, so the user can open it by hand.
void GtkUI::showHelp() {
  char url[4096] = "";
  if (engine_.GetInstallHelpURL(url, sizeof(url)) != 0 || url[0] == '\0') {
    MessageBox("This product names no help page.", 1);
    return;
  }
  if (engine_.EvHelp(this) != 0) {
    MessageBox((std::string("Help on this installation: ") + url).c_str(), 1);
  }
}

// Keeps onButton from going forward while a folder entry lacks a full path. It reads the text on
// screen, because setFieldValue does not store a wrong value and the engine still holds the last
// good one. Hidden or disabled entries are passed over, since the user could not correct them. The
// first wrong one is named and gets the focus.
bool GtkUI::fieldsValid() {
  for (FieldSlot* s : fieldSlots_) {
    if (s->entry == nullptr || !IsDirectory(*s->field)) continue;
    if (!gtk_widget_is_visible(s->entry) || !gtk_widget_is_sensitive(s->entry)) continue;
    const std::string text = gtk_entry_get_text(GTK_ENTRY(s->entry));
    if (!text.empty() && text[0] == '/') continue;
    MessageBox(("Type a full path starting with / for \"" + std::string(s->field->label) + "\".").c_str(), 1);
    gtk_widget_grab_focus(s->entry);
    return false;
  }
  return true;
}

// Takes over what was typed. "/opt/x/" is stored as "/opt/x", and "/" alone stays as it is.
// "opt/x" is not stored in a folder field: the variable keeps its last good value, the validation
// variable becomes "0" and the entry is marked invalid.
void GtkUI::setFieldValue(FieldSlot* slot, const std::string& typed) {
  FIELDINFO* f = slot->field;
  std::string value = typed;
  // size() counts bytes while the entry's own limit counts characters, so text with accented
  // letters can pass the entry and still be too long here.
  bool valid = value.size() <= kMaxValueLength;
  if (IsDirectory(*f)) {
    // A relative folder would be taken from wherever the installer happens
    // to run; "/opt/x/" would give "/opt/x//bin" wherever it is named.
    valid = valid && !value.empty() && value[0] == '/';
    while (value.size() > 1 && value.back() == '/') value.pop_back();
  }
  if (valid) engine_.SetVar(f->variable, value.c_str());
  if (f->validationVariable[0] != '\0') engine_.SetVar(f->validationVariable, valid ? "1" : "0");
  GtkStyleContext* style = gtk_widget_get_style_context(slot->entry);
  if (valid) {
    gtk_style_context_remove_class(style, "invalid");
  } else {
    gtk_style_context_add_class(style, "invalid");
  }
  // Comes after the variables are set, so the triggers see the new value, and before the
  // conditions are tested, so these see what the triggers changed.
  engine_.evaluateTriggers(static_cast<TRIGGER_EVALUATION>(2), engine_.GetCurDlg(), engine_.GetCurSubDlg());
  refreshConditions(f->variable);
}

// Help works without marking the wizard busy, and only a forward button needs valid fields, so
// Back and Cancel work with a wrong path on the page. busy_ is up for the whole press, because the
// engine pumps events meanwhile and a second click must not start another action.
void GtkUI::onButton(const BUTTONINFO& b) {
  if (isHelp(b)) {
    showHelp();
    return;
  }
  if (IsForward(b) && !fieldsValid()) return;
  busy_ = true;
  setBusy(true);
  pressButton(b);
  busy_ = false;
  // A cancel confirmed during the press is carried out now that the action has returned, unless
  // the run has ended by itself.
  if (cancelPending_ && running()) cancelAfterAction();
  cancelPending_ = false;
  // The press may have closed the window and its buttons with it.
  if (window_ != nullptr) setBusy(false);
}

// Serves both closing the window and Cancel during an action. While busy, the engine must not be
// entered again, so the answer is just noted in cancelPending_ for onButton, and a second attempt
// after a Yes does not ask again. When idle, the engine's cancel runs at once, with busy_ up
// against further clicks.
void GtkUI::onClose() {
  if (busy_) {
    if (!cancelPending_ && askCancel()) cancelPending_ = true;
    answered_ = true;
    return;
  }
  busy_ = true;
  engine_.EvCancel(this);
  busy_ = false;
}

namespace {
// Carries a click from buttonClicked to runPress. It copies the two pointers out of the slot,
// because the slot may be deleted with its page before the idle call comes.
struct PendingPress {
  GtkUI* ui;
  const BUTTONINFO* button;
};
}  // namespace

void GtkUI::buttonClicked(GtkButton*, gpointer data) {
  auto* slot = static_cast<ButtonSlot*>(data);
  // What the button does (an engine action that may take minutes, a
  // question) runs from the main loop, not inside the click: the click
  // may come from an assistive tool that waits for it to return, and the
  // page and this slot go when the wizard moves on.
  g_idle_add(runPress, new PendingPress{slot->ui, slot->info});
}

// Frees the parcel first, so that each return below leaves nothing behind. Between the click and
// this call the wizard may have ended, so the window and the run are looked at again.
// G_SOURCE_REMOVE makes it run once for each click.
gboolean GtkUI::runPress(gpointer data) {
  auto* pending = static_cast<PendingPress*>(data);
  GtkUI* ui = pending->ui;
  const BUTTONINFO* b = pending->button;
  delete pending;
  if (ui->window_ == nullptr || !ui->running()) return G_SOURCE_REMOVE;
  if (ui->busy_) {
    // Only Cancel answers while an action runs; it is acted on afterwards.
    if (isCancel(*b)) ui->onClose();
    return G_SOURCE_REMOVE;
  }
  ui->onButton(*b);
  return G_SOURCE_REMOVE;
}

// Both directions are stored, "1" for ticked and "0" for not. The triggers run next and the
// conditions last, so that a Next button depending on this box appears or goes at once.
void GtkUI::checkToggled(GtkToggleButton* button, gpointer data) {
  auto* slot = static_cast<FieldSlot*>(data);
  GtkUI* ui = slot->ui;
  ui->engine_.SetVar(slot->field->variable, gtk_toggle_button_get_active(button) ? "1" : "0");
  ui->engine_.evaluateTriggers(static_cast<TRIGGER_EVALUATION>(2), ui->engine_.GetCurDlg(),
                               ui->engine_.GetCurSubDlg());
  ui->refreshConditions(slot->field->variable);
}

// One click in a group sends the signal twice, from the button going off and from the one coming
// on. Only the latter stores its choice, so the triggers run once.
void GtkUI::radioToggled(GtkToggleButton* button, gpointer data) {
  if (!gtk_toggle_button_get_active(button)) return;
  auto* slot = static_cast<FieldSlot*>(data);
  GtkUI* ui = slot->ui;
  ui->engine_.SetVar(slot->field->variable, slot->choice.c_str());
  ui->engine_.evaluateTriggers(static_cast<TRIGGER_EVALUATION>(2), ui->engine_.GetCurDlg(),
                               ui->engine_.GetCurSubDlg());
  ui->refreshConditions(slot->field->variable);
}

void GtkUI::installTypeToggled(GtkToggleButton* button, gpointer data) {
  if (!gtk_toggle_button_get_active(button)) return;
  auto* slot = static_cast<FieldSlot*>(data);
  GtkUI* ui = slot->ui;
  // slot->field is null for these buttons, so the name goes through chooseInstallType, and the
  // conditions are refreshed under the install type's own variable.
  ui->chooseInstallType(slot->choice);
  ui->engine_.evaluateTriggers(static_cast<TRIGGER_EVALUATION>(2), ui->engine_.GetCurDlg(),
                               ui->engine_.GetCurSubDlg());
  ui->refreshConditions(kInstallTypeVariable);
}

void GtkUI::entryChanged(GtkEditable* editable, gpointer data) {
  auto* slot = static_cast<FieldSlot*>(data);
  if (slot->ui->updatingFields_) return;  // the engine's own value
  slot->ui->setFieldValue(slot, gtk_entry_get_text(GTK_ENTRY(editable)));
}

void GtkUI::browseClicked(GtkButton*, gpointer data) {
  auto* slot = static_cast<FieldSlot*>(data);
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      slot->field->label[0] != '\0' ? slot->field->label : "Choose a folder", GTK_WINDOW(slot->ui->window_),
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL, "_Select",
      GTK_RESPONSE_ACCEPT, nullptr);
  const std::string current = gtk_entry_get_text(GTK_ENTRY(slot->entry));
  if (!current.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), current.c_str());
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // Setting the text sends "changed", so the chosen folder passes through entryChanged and
    // setFieldValue and is checked and stored like a typed one.
    if (folder != nullptr) gtk_entry_set_text(GTK_ENTRY(slot->entry), folder);
    g_free(folder);
  }
  gtk_widget_destroy(chooser);
}

// The question is put off to the main loop, because it opens a box with an event loop of its own,
// which should not run inside the delete handler.
gboolean GtkUI::windowDeleted(GtkWidget*, GdkEvent*, gpointer data) {
  g_idle_add(closeLater, data);
  return TRUE;  // the wizard decides when the window goes
}

gboolean GtkUI::closeLater(gpointer data) {
  auto* ui = static_cast<GtkUI*>(data);
  if (ui->window_ != nullptr && ui->running()) ui->onClose();
  return G_SOURCE_REMOVE;
}

// Enables the forward buttons while the engine says the page's condition holds and disables them
// otherwise. It skips its turn while busy_ is up, since the timer can fire from a pump in the
// middle of an action. TRUE keeps the timer going either way.
gboolean GtkUI::pollCondition(gpointer data) {
  auto* ui = static_cast<GtkUI*>(data);
  if (ui->busy_) return TRUE;
  // The list of running programs is redrawn by the engine when it changed.
  const int holds = ui->engine_.GetDialogConditionEval(ui);
  for (const auto& [widget, info] : ui->pageButtons_) {
    if (IsForward(*info)) gtk_widget_set_sensitive(widget, holds != 0);
  }
  return TRUE;
}
